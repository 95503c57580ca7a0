// The files backend: loose reference files below the common directory (HEAD
// and other names outside refs/ below the Git directory) merged with the
// packed-references file.
#pragma once

#include "ref_backend.hpp"

#include <filesystem>
#include <memory>

namespace lib_git {

// Ids are read as ids of `hash`, the repository's.
std::shared_ptr<RefBackend> make_files_backend(std::filesystem::path git_dir,
                                               std::filesystem::path common_dir, HashAlgorithm hash,
                                               RefReadHooks hooks);

} // namespace lib_git
