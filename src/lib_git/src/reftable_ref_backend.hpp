// The reftable backend: the stack in the common directory's reftable/ and,
// in a linked work tree, its own stack in the Git directory's reftable/.
#pragma once

#include "ref_backend.hpp"

#include <filesystem>
#include <memory>

namespace lib_git {

// The tables hold ids of `hash`, the repository's.
std::shared_ptr<RefBackend> make_reftable_backend(std::filesystem::path git_dir,
                                                  std::filesystem::path common_dir,
                                                  HashAlgorithm hash, RefReadHooks hooks);

} // namespace lib_git
