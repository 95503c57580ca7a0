// The set of repositories the whole-run checks (nothing written, no
// descriptor left open) run the program in: one for each way a run ends.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

struct RunRepositories {
    std::string first_commit; // "c1", where origin/main points in "repo"
};

// Builds, under `root`:
// - repo: packed and loose history (c1, c2 packed, c3 loose) with a
//   commit-graph; remote-tracking references packed (origin/main,
//   origin/packed) and loose, one of them rubbish, which gives a warning;
// - no-remotes, unborn, bad-config (a configuration that does not parse);
// - bad-pack, bad-index: clones of repo with origin/main, their pack or pack
//   index cut to half its size;
// - outside: a directory in no repository.
RunRepositories make_run_repositories(const std::filesystem::path& root);

} // namespace test_support
