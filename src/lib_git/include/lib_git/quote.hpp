// The quoted form in which error texts show names and lines read from disk.
#pragma once

#include <string>
#include <string_view>

namespace lib_git {

// `text` between double quotes, with '"', '\' and control characters escaped
// by a backslash: \n, \r, \t, \", \\ and \u{..} (lowercase hexadecimal) for
// any other control character. Bytes from 0x80 up are kept as they are.
std::string quoted_form(std::string_view text);

} // namespace lib_git
