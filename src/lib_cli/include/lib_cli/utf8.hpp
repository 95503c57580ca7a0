// UTF-8 checks for bytes that come from outside: arguments, environment
// values, commit messages.
#pragma once

#include <string>
#include <string_view>

namespace lib_cli {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subpart replaced by one U+FFFD, the
// substitution the Unicode standard recommends; valid input comes back as is.
std::string to_valid_utf8(std::string_view bytes);

// The code points of `bytes`, decoded after the substitution above.
std::u32string decode_utf8(std::string_view bytes);

// The UTF-8 form of code points (each at most U+10FFFF, no surrogates).
std::string encode_utf8(std::u32string_view code_points);

} // namespace lib_cli
