// The quoted form in which error texts show names and lines read from disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lib_git {

// A value is cut after this many bytes: a damaged packed-refs line or name
// can be as long as its file, and a warning only has to show which one it is.
constexpr std::size_t k_quoted_form_max_bytes = 256;

// `text` between double quotes, with '"', '\' and control characters escaped
// by a backslash: \n, \r, \t, \", \\, \u{..} (lowercase hexadecimal) for any
// other C0 control character, DEL and the C1 controls U+0080..U+009F, and
// \x.. for a byte 0x80..0x9F that is not part of well-formed UTF-8 (a raw C1
// control). Other characters and other bytes are kept as they are. A text
// longer than k_quoted_form_max_bytes shows its first characters that fit in
// that many bytes (a UTF-8 sequence is never split), then "…", before the
// closing quote.
std::string quoted_form(std::string_view text);

} // namespace lib_git
