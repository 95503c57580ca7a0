// The two texts of a listing line that come from the commit: its short id
// and its title.
#pragma once

#include "lib_cli/terminal_text.hpp"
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

// The same title without a copy where none is needed: a view into
// `raw_message` when its title is well-formed UTF-8, else into `storage`,
// which then holds the decoded title.
std::string_view commit_title(std::string_view raw_message, std::string& storage);

// Hands the same title to `sink` in pieces, copying nothing of it: runs of
// `raw_message` and a U+FFFD for each ill-formed subpart. A huge title with
// ill-formed bytes is printed so without a decoded copy of it.
void write_commit_title(std::string_view raw_message, const lib_cli::TextSink& sink);

// The part of a raw message the title is made from. The title is at most
// three times as long: each ill-formed byte may become a three-byte U+FFFD.
std::string_view raw_title(std::string_view raw_message);

} // namespace vaskelo
