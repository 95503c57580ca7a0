// Git's own character classes: ASCII only and independent of the locale, so
// that configuration files and glob patterns read the same everywhere.
#pragma once

namespace lib_git::git_ctype {

// Only these four are white space to Git; vertical tab and form feed are not.
inline bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool is_upper(unsigned char c)
{
    return c >= 'A' && c <= 'Z';
}

inline bool is_lower(unsigned char c)
{
    return c >= 'a' && c <= 'z';
}

inline bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

inline bool is_alpha(unsigned char c)
{
    return is_upper(c) || is_lower(c);
}

inline bool is_alnum(unsigned char c)
{
    return is_alpha(c) || is_digit(c);
}

inline unsigned char to_lower(unsigned char c)
{
    return is_upper(c) ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

inline unsigned char to_upper(unsigned char c)
{
    return is_lower(c) ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

} // namespace lib_git::git_ctype
