// Git's glob matching for paths, as the conditional includes of the
// configuration use it ("gitdir:", "onbranch:", "hasconfig:remote.*.url:").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lib_git {

// Matches `text` against the glob `pattern` with '/' treated as a path
// separator: "?", "*" and bracket expressions never match a '/', "**" between
// separators (or at either end) matches any number of directories, and a
// backslash quotes the next character. With `ignore_case`, ASCII letters
// match regardless of case. Both strings end at an embedded NUL, as in Git.
// Takes at most (pattern length + 1) x (text length + 1) steps.
bool wildmatch_path(std::string_view pattern, std::string_view text, bool ignore_case);

// The same, spending one step of `budget` per byte of the pattern for each
// character of the text (and once more to start). nullopt, with the budget
// spent, when the budget runs out before the answer is known.
std::optional<bool> wildmatch_path(std::string_view pattern, std::string_view text,
                                   bool ignore_case, std::uint64_t& budget);

} // namespace lib_git
