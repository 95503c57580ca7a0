#include "lib_git/wildmatch.hpp"

#include "git_ctype.hpp"

#include <cstring>
#include <optional>
#include <string>

namespace lib_git {

namespace {

enum class Match {
    Yes,
    No,
    // The text ran out: no later start position of an enclosing "*" can match.
    AbortAll,
    // A single "*" met a '/': only an enclosing "**" may still match.
    AbortToDoubleStar,
};

using Char = unsigned char;

// Every "*" that must try several positions recurses once, and "**/" may do
// so without consuming text. Patterns come from configuration files, so a
// hostile one could nest deep enough to exhaust the stack; real ones hold a
// handful of stars. Deeper nesting counts as no match.
constexpr int k_max_nesting = 1000;

// The character classes of bracket expressions, in ASCII only, as Git has them.
using git_ctype::is_alnum;
using git_ctype::is_alpha;
using git_ctype::is_digit;
using git_ctype::is_lower;
using git_ctype::is_space;
using git_ctype::is_upper;
using git_ctype::to_lower;
using git_ctype::to_upper;

bool is_print(Char c)
{
    return c >= 0x20 && c <= 0x7e;
}

bool is_graph(Char c)
{
    return is_print(c) && !is_space(c);
}

bool is_punct(Char c)
{
    return is_graph(c) && !is_alnum(c);
}

bool is_cntrl(Char c)
{
    return c < 0x20 || c == 0x7f;
}

bool is_xdigit(Char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_glob_special(Char c)
{
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

// Whether `c` belongs to the named class ("alpha", "digit", ...); nullopt for
// an unknown name.
std::optional<bool> in_named_class(std::string_view name, Char c, bool ignore_case)
{
    if (name == "alnum") return is_alnum(c);
    if (name == "alpha") return is_alpha(c);
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return is_cntrl(c);
    if (name == "digit") return is_digit(c);
    if (name == "graph") return is_graph(c);
    if (name == "lower") return is_lower(c);
    if (name == "print") return is_print(c);
    if (name == "punct") return is_punct(c);
    if (name == "space") return is_space(c);
    if (name == "upper") return is_upper(c) || (ignore_case && is_lower(c));
    if (name == "xdigit") return is_xdigit(c);
    return std::nullopt;
}

class Matcher {
public:
    Matcher(const Char* pattern, bool ignore_case) : m_pattern(pattern), m_ignore_case(ignore_case)
    {
    }

    Match match(const Char* p, const Char* text) const;

private:
    Match match_here(const Char* p, const Char* text) const;
    std::optional<Match> match_star(const Char*& p, const Char*& text, Char t_ch) const;
    Match match_bracket(const Char*& p, Char t_ch) const;
    Char fold(Char c) const { return m_ignore_case ? to_lower(c) : c; }

    const Char* m_pattern;
    bool m_ignore_case;
    mutable int m_nesting = 0;
};

Match Matcher::match(const Char* p, const Char* text) const
{
    if (m_nesting == k_max_nesting) return Match::AbortAll;
    ++m_nesting;
    const Match result = match_here(p, text);
    --m_nesting;
    return result;
}

Match Matcher::match_here(const Char* p, const Char* text) const
{
    for (; *p != '\0'; ++text, ++p) {
        const Char t_ch = fold(*text);
        Char p_ch = fold(*p);
        if (t_ch == '\0' && p_ch != '*') return Match::AbortAll;
        switch (p_ch) {
        case '\\':
            // The quoted character is compared as written, even when ignoring
            // case; a trailing backslash compares with the end and fails.
            p_ch = *++p;
            if (t_ch != p_ch) return Match::No;
            continue;
        case '?':
            if (t_ch == '/') return Match::No;
            continue;
        case '*':
            if (auto result = match_star(p, text, t_ch)) return *result;
            continue;
        case '[':
            if (auto result = match_bracket(p, t_ch); result != Match::Yes) return result;
            continue;
        default:
            if (t_ch != p_ch) return Match::No;
            continue;
        }
    }
    return *text != '\0' ? Match::No : Match::Yes;
}

// At a "*" that `p` points at. Returns the final result, or nullopt when a
// single "*" has matched up to the next '/' and matching goes on with `p` and
// `text` both at a '/'.
std::optional<Match> Matcher::match_star(const Char*& p, const Char*& text, Char t_ch) const
{
    bool match_slash = false;
    if (*++p == '*') {
        const bool at_component_start = p - 1 == m_pattern || p[-2] == '/';
        while (*++p == '*') {
        }
        const bool at_component_end = *p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/');
        if (at_component_start && at_component_end) {
            // "**/" may match no directory at all: "a/**/b" matches "a/b".
            if (p[0] == '/' && match(p + 1, text) == Match::Yes) return Match::Yes;
            match_slash = true;
        }
    }
    const char* rest_of_text = reinterpret_cast<const char*>(text);
    if (*p == '\0') {
        // A trailing "**" matches everything, a trailing "*" the rest of one component.
        if (!match_slash && std::strchr(rest_of_text, '/') != nullptr) return Match::No;
        return Match::Yes;
    }
    if (!match_slash && *p == '/') {
        const char* slash = std::strchr(rest_of_text, '/');
        if (slash == nullptr) return Match::No;
        text = reinterpret_cast<const Char*>(slash);
        return std::nullopt;
    }
    while (t_ch != '\0') {
        // Skip ahead to the next occurrence of a literal that follows the
        // star; a single star never looks past a '/'.
        if (!is_glob_special(*p)) {
            const Char literal = fold(*p);
            while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
                t_ch = fold(t_ch);
                if (t_ch == literal) break;
                ++text;
            }
            if (t_ch != literal) return Match::No;
        }
        const Match rest = match(p, text);
        if (rest != Match::No) {
            if (!match_slash || rest != Match::AbortToDoubleStar) return rest;
        } else if (!match_slash && t_ch == '/') {
            return Match::AbortToDoubleStar;
        }
        t_ch = *++text;
    }
    return Match::AbortAll;
}

// At a "[": `p` points at it and is left at the closing "]".
Match Matcher::match_bracket(const Char*& p, Char t_ch) const
{
    Char p_ch = *++p;
    if (p_ch == '^') p_ch = '!';
    const bool negated = p_ch == '!';
    if (negated) p_ch = *++p;
    Char previous = 0;
    bool matched = false;
    do {
        if (p_ch == '\0') return Match::AbortAll;
        if (p_ch == '\\') {
            p_ch = *++p;
            if (p_ch == '\0') return Match::AbortAll;
            if (t_ch == p_ch) matched = true;
        } else if (p_ch == '-' && previous != 0 && p[1] != '\0' && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
                p_ch = *++p;
                if (p_ch == '\0') return Match::AbortAll;
            }
            if (t_ch <= p_ch && t_ch >= previous) {
                matched = true;
            } else if (m_ignore_case && is_lower(t_ch)) {
                const Char upper = to_upper(t_ch);
                if (upper <= p_ch && upper >= previous) matched = true;
            }
            p_ch = 0; // a range cannot start a further range
        } else if (p_ch == '[' && p[1] == ':') {
            const Char* name = p += 2;
            while ((p_ch = *p) != '\0' && p_ch != ']') ++p;
            if (p_ch == '\0') return Match::AbortAll;
            if (p - name < 1 || p[-1] != ':') {
                // No ":]": the '[' is an ordinary member.
                p = name - 2;
                p_ch = '[';
                if (t_ch == p_ch) matched = true;
                continue;
            }
            const std::string_view class_name(reinterpret_cast<const char*>(name),
                                              static_cast<std::size_t>(p - name - 1));
            const auto member = in_named_class(class_name, t_ch, m_ignore_case);
            if (!member) return Match::AbortAll;
            if (*member) matched = true;
            p_ch = 0;
        } else if (t_ch == p_ch) {
            matched = true;
        }
    } while (previous = p_ch, (p_ch = *++p) != ']');
    if (matched == negated || t_ch == '/') return Match::No;
    return Match::Yes;
}

} // namespace

bool wildmatch_path(std::string_view pattern, std::string_view text, bool ignore_case)
{
    // Both end at their first NUL, like the C strings Git matches.
    const std::string p(pattern.substr(0, pattern.find('\0')));
    const std::string t(text.substr(0, text.find('\0')));
    const auto* pattern_start = reinterpret_cast<const Char*>(p.c_str());
    return Matcher(pattern_start, ignore_case)
               .match(pattern_start, reinterpret_cast<const Char*>(t.c_str())) == Match::Yes;
}

} // namespace lib_git
