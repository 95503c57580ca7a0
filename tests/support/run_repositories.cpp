/*
 * Builds the fixture repositories by running git, then damages some of their files directly. The
 * order of steps decides what is packed and what stays loose in "repo", and the damaged clones are
 * taken from it once it is complete.
 */
#include "run_repositories.hpp"

#include "harness.hpp"

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Cuts every file of `extension` in the pack directory of `git_dir` in half.
void cut_pack_files(const fs::path& git_dir, const std::string& extension)
{
    for (const auto& entry : fs::directory_iterator(git_dir / "objects/pack")) {
        if (entry.path().extension() != extension) continue;
        // Git leaves pack files read-only, and resizing one needs write permission.
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        fs::resize_file(entry.path(), fs::file_size(entry.path()) / 2);
    }
}

} // namespace

RunRepositories make_run_repositories(const fs::path& root)
{
    GitRepo repo{root / "repo"};
    const std::string c1 = repo.commit("c1");
    repo.commit("c2");
    repo.git({"update-ref", "refs/remotes/origin/main", c1});
    repo.git({"update-ref", "refs/remotes/origin/packed", c1});
    repo.git({"pack-refs", "--all"});
    repo.git({"repack", "-a", "-d", "-q"});
    // Committed after the repack so that its objects stay loose; the commit-graph written next
    // still covers it.
    repo.commit("c3");
    repo.git({"commit-graph", "write", "--reachable"});
    // Written straight to the file because update-ref refuses a value that names no object.
    write_file(repo.git_dir() / "refs/remotes/origin/broken", "rubbish\n");

    GitRepo no_remotes{root / "no-remotes"};
    no_remotes.commit("only");
    GitRepo unborn{root / "unborn"};
    GitRepo bad_config{root / "bad-config"};
    bad_config.commit("only");
    write_file(bad_config.git_dir() / "config", "[core\n");

    // With --no-local each clone receives its own pack instead of hard links to the files of
    // "repo", so cutting one leaves the source whole.
    for (const auto& [name, extension] : {std::pair{"bad-pack", ".pack"}, {"bad-index", ".idx"}}) {
        git_in(root, {"clone", "-q", "--no-local", "repo", name});
        git_in(root / name, {"update-ref", "refs/remotes/origin/main", c1});
        cut_pack_files(root / name / ".git", extension);
    }
    fs::create_directories(root / "outside");
    return RunRepositories{c1};
}

} // namespace test_support
