// Alternates: the file objects/info/alternates names further object
// directories whose objects a repository may use, one a line. Empty lines
// and lines starting with '#' are skipped, a line starting with '"' is a
// C-quoted path, and a relative path is relative to the object directory
// whose file names it.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace lib_git {

// Alternates of alternates are followed; the file of a directory this many
// steps away from the repository's own is not read (Git's limit too).
inline constexpr int k_max_alternates_depth = 5;

// The paths an alternates file lists, in order; relative ones joined to
// `objects_dir`. Nothing is checked against the file system.
std::vector<std::filesystem::path> parse_alternates(std::string_view content,
                                                    const std::filesystem::path& objects_dir);

// `objects_dir` and every existing object directory reachable through
// alternates files, each once, in the order Git searches them: a directory
// is followed by its own alternates before the next line of the file that
// named it. Unreadable files and missing directories are passed over.
std::vector<std::filesystem::path> object_directories(const std::filesystem::path& objects_dir);

} // namespace lib_git
