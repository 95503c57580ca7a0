// Loose references: one small file per reference below the Git directory.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/object_id.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lib_git {

// What a reference holds: an object id, or the full name of another reference.
using RefTarget = std::variant<ObjectId, std::string>;

// The content of a loose reference file: "ref: <name>" naming a valid
// symbolic target, or an id of `hash` in hexadecimal digits (40 or 64), each
// optionally followed by white space (after an id, anything that follows
// white space is ignored, as for FETCH_HEAD). nullopt for anything else, an
// id of the other hash included.
std::optional<RefTarget> parse_loose_ref(std::string_view content, HashAlgorithm hash);

// Reads the reference `name` from its file below `base_dir`. nullopt when
// there is no such file; an error when it cannot be read or holds rubbish.
Result<std::optional<RefTarget>> read_loose_ref(const std::filesystem::path& base_dir,
                                                std::string_view name, HashAlgorithm hash);
// The same for a caller that reads many: `known` carries the device already
// found to hold stored data from one read to the next (file_access.hpp).
Result<std::optional<RefTarget>> read_loose_ref(const std::filesystem::path& base_dir,
                                                std::string_view name, HashAlgorithm hash,
                                                StorageDevice& known);

struct LooseRefListing {
    // Full names of the files found, in ascending byte order.
    std::vector<std::string> names;
    // Directories below the starting one that could not be read.
    std::vector<std::string> unreadable_dirs;
    // Symbolic links that lead out of the base directory, not followed: the
    // name of the link below the base directory, in ascending byte order.
    std::vector<std::string> links_leading_out;
};

// Walks `base_dir`/`dir_name` (a name ending in '/', such as "refs/remotes/")
// at any depth. Files whose path from `base_dir` is not a valid reference
// name, such as lock files, are left out, and so are symbolic links to
// directories, which could make the walk loop. A symbolic link that leads out
// of `base_dir`, the starting directory or a directory on the way to it
// included, is not followed but named in links_leading_out. A missing
// starting directory gives an empty listing; one that cannot be read gives
// the system's error.
Result<LooseRefListing> list_loose_refs(const std::filesystem::path& base_dir,
                                        std::string_view dir_name);

} // namespace lib_git
