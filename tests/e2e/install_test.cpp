// `make install` and `make uninstall` from source, as the Makefile runs them
// (scripts/install-tree on a build tree): the files an install puts under a
// prefix, and an uninstall with the same PREFIX and DESTDIR that removes them
// and the directories the install created, and leaves what was there before.
#include "harness.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path k_source_dir = VASKELO_SOURCE_DIR;
const fs::path k_build_dir = VASKELO_BUILD_DIR;

// Every entry below `root`, relative to it, directories with a trailing "/".
std::set<std::string> entries(const fs::path& root)
{
    std::set<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = fs::relative(entry.path(), root).string();
        found.insert(entry.is_directory() && !entry.is_symlink() ? path + "/" : path);
    }
    return found;
}

// What the installed files are, below the prefix; zsh's directory is the one
// zsh reads under that prefix.
std::set<std::string> installed_files(const std::string& zsh_dir)
{
    return {"bin/vaskelo",
            "share/bash-completion/completions/vaskelo",
            "share/doc/vaskelo/examples/prompt.bash",
            "share/doc/vaskelo/examples/prompt.fish",
            "share/doc/vaskelo/examples/prompt.zsh",
            "share/doc/vaskelo/examples/starship.toml",
            "share/fish/vendor_completions.d/vaskelo.fish",
            "share/man/man1/vaskelo.1.gz",
            "share/zsh/" + zsh_dir + "/_vaskelo"};
}

test_support::RunResult install_tree(const std::string& action, const std::string& prefix,
                                     const std::string& destdir)
{
    test_support::RunOptions options;
    options.args = {(k_source_dir / "scripts/install-tree").string(), action, k_build_dir.string(),
                    prefix, destdir};
    options.env = test_support::base_env();
    return test_support::run_program("sh", options);
}

TEST(InstallFromSource, UninstallRemovesWhatInstallPutThere)
{
    struct Case {
        const char* label;
        // Below the test's directory: what is there before, the prefix
        // (absolute when DESTDIR is set), DESTDIR.
        std::vector<std::string> existing_dirs;
        std::vector<std::string> existing_files;
        std::string prefix;
        std::string destdir;
        const char* zsh_dir;
    };
    const std::vector<Case> cases = {
        {"a prefix in a home directory, created by the install",
         {"home"},
         {},
         "home/.local",
         "",
         "site-functions"},
        // bin/ and man1/ were there: they stay, with what else they hold.
        {"a prefix whose directories are partly there",
         {"usr-local/bin", "usr-local/share/man/man1"},
         {"usr-local/bin/other-program"},
         "usr-local",
         "",
         "site-functions"},
        {"a staging directory and PREFIX=/usr, as a packager installs",
         {"stage"},
         {},
         "/usr",
         "stage",
         "vendor-completions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const test_support::TempDir dir;
        for (const std::string& existing : c.existing_dirs)
            fs::create_directories(dir.path() / existing);
        for (const std::string& existing : c.existing_files)
            test_support::write_file(dir.path() / existing, "not vaskelo's\n");
        const std::set<std::string> before = entries(dir.path());
        const std::string destdir = c.destdir.empty() ? "" : (dir.path() / c.destdir).string();
        const std::string prefix = c.destdir.empty() ? (dir.path() / c.prefix).string() : c.prefix;
        const fs::path installed_root =
            destdir.empty() ? fs::path(prefix) : fs::path(destdir + prefix);

        const test_support::RunResult install = install_tree("install", prefix, destdir);
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        std::set<std::string> files;
        for (const std::string& entry : entries(installed_root)) {
            if (!entry.ends_with("/")) files.insert(entry);
        }
        std::set<std::string> expected = installed_files(c.zsh_dir);
        for (const std::string& existing : c.existing_files) {
            expected.insert(fs::relative(dir.path() / existing, installed_root).string());
        }
        EXPECT_EQ(files, expected);
        // The installed snippets are the ones the shell tests run.
        EXPECT_EQ(
            test_support::read_file(installed_root / "share/doc/vaskelo/examples/prompt.bash"),
            test_support::read_file(k_source_dir / "doc/examples/prompt.bash"));

        const test_support::RunResult uninstall = install_tree("uninstall", prefix, destdir);
        ASSERT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
        EXPECT_EQ(uninstall.err, "");
        EXPECT_EQ(entries(dir.path()), before);
    }
}

TEST(InstallFromSource, RefusesARelativePrefix)
{
    const test_support::RunResult result = install_tree("install", "relative/prefix", "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "install-tree: PREFIX must be an absolute path, not 'relative/prefix'\n");
    EXPECT_EQ(result.status, 2);
}

} // namespace
