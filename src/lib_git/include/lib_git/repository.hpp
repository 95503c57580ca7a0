// An opened repository: what discovery found, its configuration, and the
// reference and object stores read through it.
#pragma once

#include "lib_git/config.hpp"
#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/odb.hpp"
#include "lib_git/refs.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace lib_git {

enum class TrustLevel { Full, Reduced };

struct Repository {
    std::filesystem::path git_dir;
    std::filesystem::path common_dir;
    TrustLevel trust = TrustLevel::Reduced;
    Config config;
    RefStore refs;
    ObjectDatabase odb;
    // Replaced id and replacement id; collected, not applied to lookups.
    std::vector<std::pair<ObjectId, ObjectId>> replacements;

    // A boolean setting such as "core.commitGraph", looked up through the
    // trust filter: at Reduced trust the repository's own files are ignored.
    std::optional<bool> config_bool(std::string_view key) const;
};

// Finds the repository that holds the current directory and opens it.
Result<Repository> discover_and_open();

} // namespace lib_git
