// The shallow file: the commits of a shallow clone whose parents were not
// fetched. It lists one object id per line.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace lib_git {

// The ids of a shallow file's content, sorted and without duplicates. A line
// that is not an id of `hash` in hexadecimal digits gives "Could not decode a line in
// shallow file as hex-encoded object hash".
Result<std::vector<ObjectId>> parse_shallow(std::string_view content, HashAlgorithm hash);

// The shallow file of the repository whose common directory is
// `common_dir`; empty when there is none. A file that exists but cannot be
// read gives "Could not open shallow file for reading".
Result<std::vector<ObjectId>> read_shallow(const std::filesystem::path& common_dir,
                                           HashAlgorithm hash);

// Whether `id` is among `shallow`, a list as parse_shallow() gives it.
bool is_shallow(std::span<const ObjectId> shallow, const ObjectId& id);

} // namespace lib_git
