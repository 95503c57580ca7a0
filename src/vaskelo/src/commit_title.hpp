// The two texts of a listing line that come from the commit: its short id
// and its title.
#pragma once

#include "lib_git/object_id.hpp"

#include <string>
#include <string_view>

namespace vaskelo {

// The first 9 hexadecimal digits of the id. The length is fixed: it is not
// lengthened when two ids share their first 9 digits.
std::string short_id(const lib_git::ObjectId& id);

// The title of a raw commit message: everything before the first blank line
// as found by the scan in the .cpp, decoded as UTF-8 (each ill-formed
// subpart becoming U+FFFD) and stripped of white space at both ends.
std::string commit_title(std::string_view raw_message);

} // namespace vaskelo
