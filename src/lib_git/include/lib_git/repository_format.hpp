// The repository format: which versions and extensions this library can read.
//
// Git keeps `core.repositoryformatversion` and `extensions.*` in the
// repository's own `config` file (includes are not followed for them). A
// reader must refuse a repository whose format it does not understand.
#pragma once

#include "lib_git/config_parser.hpp"
#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/reference.hpp"

#include <vector>

namespace lib_git {

struct RepositoryFormat {
    // extensions.worktreeConfig: `config.worktree` is read as a further level.
    bool worktree_config = false;
    // extensions.objectFormat: the hash every id of the repository is of.
    HashAlgorithm hash = HashAlgorithm::Sha1;
    // extensions.refStorage, at version 1.
    RefStorage ref_storage = RefStorage::Files;
};

// Checks the variables of the repository's own `config` file: version 0 or 1
// (absent means a repository older than versions, read as is); at version 1
// no unknown extension; at version 0 no extension that needs version 1; the
// object format SHA-1 or SHA-256 (a compatibility format is accepted, and
// its mapping not read) and the "files" reference storage. Fails with a
// text that names the problem.
Result<RepositoryFormat> check_repository_format(const std::vector<ConfigVariable>& variables);

} // namespace lib_git
