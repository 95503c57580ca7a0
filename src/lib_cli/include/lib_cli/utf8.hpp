// UTF-8 checks for bytes that come from outside: arguments, environment
// values, commit messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lib_cli {

// One step of decoding at a position: a well-formed sequence and its code
// point, or an ill-formed subpart (valid == false) of `length` bytes, the
// maximal subpart the Unicode standard's substitution replaces.
struct Utf8Step {
    bool valid;
    std::size_t length;
    char32_t code_point;
};

// The step at `pos`, which must be inside `bytes`.
Utf8Step decode_utf8_step(std::string_view bytes, std::size_t pos);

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
