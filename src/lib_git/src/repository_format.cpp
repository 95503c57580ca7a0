#include "lib_git/repository_format.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lib_git {

namespace {

constexpr std::string_view k_version_key = "core.repositoryformatversion";
constexpr std::string_view k_extensions = "extensions.";
constexpr int k_newest_version = 1;

// The error names the unknown extensions; a crafted file may hold a great
// many with long names, and past this many the list only grows the message.
constexpr std::size_t k_max_listed_extensions = 100;

enum class Extension { Unknown, Known, NeedsVersion1 };

// What one extension variable means, or why its value is refused. Git
// checks the values of the extensions it knows at any version; every valid
// value is one this library reads.
Result<Extension> read_extension(std::string_view name, const std::optional<std::string>& value,
                                 RepositoryFormat& format)
{
    const auto key = [&] { return std::string(k_extensions) + std::string(name); };
    auto boolean = [&]() -> Result<bool> {
        if (auto parsed = parse_config_bool(value)) return *parsed;
        return fail("bad boolean config value '" + value.value_or("") + "' for '" + key() + "'");
    };
    auto text = [&]() -> Result<std::string> {
        if (!value) return fail("missing value for '" + key() + "'");
        return *value;
    };

    // Extensions that version 0 repositories may carry.
    if (name == "noop") return Extension::Known;
    if (name == "preciousobjects") {
        LIB_GIT_TRY(boolean());
        return Extension::Known;
    }
    if (name == "partialclone") {
        LIB_GIT_TRY(text());
        return Extension::Known;
    }
    if (name == "worktreeconfig") {
        LIB_GIT_TRY_ASSIGN(format.worktree_config, boolean());
        return Extension::Known;
    }

    // Extensions that need version 1.
    if (name == "noop-v1") return Extension::NeedsVersion1;
    if (name == "objectformat" || name == "compatobjectformat") {
        LIB_GIT_TRY_ASSIGN(const std::string algorithm, text());
        if (algorithm != "sha1" && algorithm != "sha256")
            return fail("invalid value for '" + key() + "': '" + algorithm + "'");
        // A compatibility format only adds a mapping of the ids to the other
        // hash, which reading does not need: the repository's files hold ids
        // of its own format.
        if (name == "objectformat")
            format.hash = algorithm == "sha256" ? HashAlgorithm::Sha256 : HashAlgorithm::Sha1;
        return Extension::NeedsVersion1;
    }
    if (name == "refstorage") {
        LIB_GIT_TRY_ASSIGN(const std::string storage, text());
        if (storage != "files" && storage != "reftable")
            return fail("invalid value for '" + key() + "': '" + storage + "'");
        format.ref_storage = storage == "reftable" ? RefStorage::Reftable : RefStorage::Files;
        return Extension::NeedsVersion1;
    }
    if (name == "relativeworktrees") {
        LIB_GIT_TRY(boolean());
        return Extension::NeedsVersion1;
    }
    return Extension::Unknown;
}

std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names) text += "\n\t" + name;
    return text;
}

} // namespace

Result<RepositoryFormat> check_repository_format(const std::vector<ConfigVariable>& variables)
{
    RepositoryFormat format;
    std::optional<int> version;
    std::vector<std::string> unknown;
    std::vector<std::string> needing_version_1;

    for (const ConfigVariable& variable : variables) {
        if (variable.key == k_version_key) {
            version = parse_config_int(variable.value);
            if (!version)
                return fail("bad numeric config value '" + variable.value.value_or("") + "' for '" +
                            std::string(k_version_key) + "'");
            continue;
        }
        if (!variable.key.starts_with(k_extensions)) continue;
        // No extension has a dot in its name, so one under a subsection is
        // unknown; its name is built only when it is listed.
        const bool plain = variable.key.section().size() + 1 == k_extensions.size();
        LIB_GIT_TRY_ASSIGN(const Extension extension,
                           plain ? read_extension(variable.key.name(), variable.value, format)
                                 : Result<Extension>(Extension::Unknown));
        auto& names = extension == Extension::Unknown ? unknown : needing_version_1;
        if (extension != Extension::Known && names.size() < k_max_listed_extensions)
            names.push_back(variable.key.str().substr(k_extensions.size()));
    }

    // Without a version (or with a negative one) the repository predates
    // versions, and its extensions mean nothing: its ids are SHA-1.
    if (!version || *version < 0) return RepositoryFormat{};
    if (*version > k_newest_version)
        return fail("Expected git repo version <= " + std::to_string(k_newest_version) +
                    ", found " + std::to_string(*version));
    if (*version >= 1 && !unknown.empty())
        return fail("unknown repository extension found:" + listed(unknown));
    if (*version == 0 && !needing_version_1.empty())
        return fail("repo version is 0, but v1-only extension found:" + listed(needing_version_1));
    return format;
}

} // namespace lib_git
