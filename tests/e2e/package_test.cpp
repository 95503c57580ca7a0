// The Debian package as a user gets it: its control fields, its file list,
// and the program and manual page it installs, unpacked into a temporary
// root with dpkg-deb. The build makes the package from the binary under test
// and passes its path in VASKELO_TEST_DEB.
#include "harness.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>

namespace {

using test_support::trim;

const std::filesystem::path k_deb = VASKELO_TEST_DEB;
// A sanitized build links its run-time libraries dynamically, so only a
// plain build promises a package that needs nothing but libc.
constexpr bool k_needs_only_libc = VASKELO_TEST_DEB_NEEDS_ONLY_LIBC;

// Standard output of a tool that must succeed silently.
std::string tool_output(const std::string& program, std::vector<std::string> args)
{
    const test_support::RunResult result = test_support::run_program_in(".", program, args);
    EXPECT_EQ(result.status, 0) << program << ": " << result.err;
    return result.out;
}

// The Debian architecture the build makes packages for: a cross build names
// it, a native build is for this machine's.
std::string target_architecture()
{
    const std::string cross = VASKELO_TEST_DEB_ARCHITECTURE;
    return cross.empty() ? trim(tool_output("dpkg", {"--print-architecture"})) : cross;
}

// The package unpacked once for the whole suite, as `dpkg -x` would.
class InstalledPackage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<test_support::TempDir>();
        const test_support::RunResult result = test_support::run_program_in(
            ".", "dpkg-deb", {"-x", k_deb.string(), s_root->path().string()});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    static void TearDownTestSuite() { s_root.reset(); }

    static std::filesystem::path root() { return s_root->path(); }
    static std::filesystem::path installed_binary() { return root() / "usr/bin/vaskelo"; }
    static std::filesystem::path installed_page()
    {
        return root() / "usr/share/man/man1/vaskelo.1.gz";
    }

    test_support::RunResult run_installed(std::vector<std::string> args,
                                          const std::filesystem::path& cwd)
    {
        test_support::RunOptions options;
        options.args = std::move(args);
        options.env = test_support::base_env();
        options.cwd = cwd;
        return test_support::run_built_program(installed_binary().string(), options);
    }

    static inline std::unique_ptr<test_support::TempDir> s_root;
};

TEST(PackageControl, NamesThePackageAndNeedsOnlyLibc)
{
    const std::map<std::string, std::string> expected = {
        {"Package", "vaskelo"},
        {"Architecture", target_architecture()},
        {"Section", "vcs"},
        {"Recommends", "git"},
    };
    for (const auto& [field, value] : expected) {
        SCOPED_TRACE(field);
        EXPECT_EQ(trim(tool_output("dpkg-deb", {"--field", k_deb.string(), field})), value);
    }

    const std::string depends =
        trim(tool_output("dpkg-deb", {"--field", k_deb.string(), "Depends"}));
    if (k_needs_only_libc) {
        // A versioned libc6 alone: statically linked libraries add nothing,
        // and the minimal version keeps older systems from installing it.
        EXPECT_TRUE(std::regex_match(depends, std::regex(R"(libc6 \(>= [0-9]+(\.[0-9]+)+\))")))
            << depends;
    } else {
        EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
    }

    // The static archives linked in, by source package and exact version, so
    // that a fix to one of them can find this package to rebuild.
    const std::string static_built_using =
        trim(tool_output("dpkg-deb", {"--field", k_deb.string(), "Static-Built-Using"}));
    EXPECT_TRUE(std::regex_match(static_built_using,
                                 std::regex(R"(libdeflate \(= [^ ()]+\), zlib \(= [^ ()]+\))")))
        << static_built_using;
}

// Every entry of the archive belongs to root, and the regular files are
// exactly the program, its page, the copyright and changelog every package
// carries, the lintian overrides, the shell completions, the prompt
// snippets and the starship module, with the usual modes.
TEST(PackageContents, HoldsTheProgramItsPageAndItsDocumentsOwnedByRoot)
{
    std::istringstream listing(tool_output("dpkg-deb", {"--contents", k_deb.string()}));
    std::map<std::string, std::string> regular_files; // path -> mode
    std::string line;
    while (std::getline(listing, line)) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        ASSERT_TRUE(fields >> mode >> owner >> size >> date >> time >> path);
        EXPECT_EQ(owner, "root/root");
        if (mode.front() == '-') regular_files[path] = mode;
    }
    const std::map<std::string, std::string> expected = {
        {"./usr/bin/vaskelo", "-rwxr-xr-x"},
        {"./usr/share/man/man1/vaskelo.1.gz", "-rw-r--r--"},
        {"./usr/share/doc/vaskelo/copyright", "-rw-r--r--"},
        {"./usr/share/doc/vaskelo/changelog.gz", "-rw-r--r--"},
        {"./usr/share/lintian/overrides/vaskelo", "-rw-r--r--"},
        {"./usr/share/bash-completion/completions/vaskelo", "-rw-r--r--"},
        {"./usr/share/zsh/vendor-completions/_vaskelo", "-rw-r--r--"},
        {"./usr/share/fish/vendor_completions.d/vaskelo.fish", "-rw-r--r--"},
        {"./usr/share/doc/vaskelo/examples/prompt.bash", "-rw-r--r--"},
        {"./usr/share/doc/vaskelo/examples/prompt.zsh", "-rw-r--r--"},
        {"./usr/share/doc/vaskelo/examples/prompt.fish", "-rw-r--r--"},
        {"./usr/share/doc/vaskelo/examples/starship.toml", "-rw-r--r--"},
    };
    EXPECT_EQ(regular_files, expected);
}

// The shell files installed are the ones the shell tests run (prompt_test).
TEST_F(InstalledPackage, ShellFilesAreTheTestedOnes)
{
    const std::filesystem::path source = VASKELO_SOURCE_DIR;
    const std::map<std::string, std::string> installed_from = {
        {"usr/share/bash-completion/completions/vaskelo", "completions/vaskelo.bash"},
        {"usr/share/zsh/vendor-completions/_vaskelo", "completions/_vaskelo"},
        {"usr/share/fish/vendor_completions.d/vaskelo.fish", "completions/vaskelo.fish"},
        {"usr/share/doc/vaskelo/examples/prompt.bash", "doc/examples/prompt.bash"},
        {"usr/share/doc/vaskelo/examples/prompt.zsh", "doc/examples/prompt.zsh"},
        {"usr/share/doc/vaskelo/examples/prompt.fish", "doc/examples/prompt.fish"},
        {"usr/share/doc/vaskelo/examples/starship.toml", "doc/examples/starship.toml"},
    };
    for (const auto& [installed, from] : installed_from) {
        EXPECT_EQ(test_support::read_file(root() / installed),
                  test_support::read_file(source / from))
            << installed;
    }
}

// What a distribution checks before taking a package: lintian finds no error
// and no warning (its overrides travel in the package itself).
TEST(PackageLint, LintianReportsNoErrorOrWarning)
{
    if (!k_needs_only_libc) GTEST_SKIP() << "the package of a sanitized build is no release";
    if (test_support::run_program_in(".", "sh", {"-c", "command -v lintian"}).status != 0) {
        GTEST_SKIP() << "lintian is not installed";
    }
    test_support::RunOptions options;
    options.args = {"--fail-on", "error,warning", k_deb.string()};
    options.env = test_support::base_env();
    options.timeout = std::chrono::minutes(5);
    const test_support::RunResult lint = test_support::run_program("lintian", options);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_EQ(lint.out, "");
}

// The installed copy is the program under test: same version, and a real
// listing in a repository with two commits on top of a remote-tracking tip.
TEST_F(InstalledPackage, ProgramPrintsItsVersionAndLists)
{
    test_support::RunOptions built_options;
    built_options.args = {"--version"};
    built_options.env = test_support::base_env();
    const test_support::RunResult built = test_support::run(built_options);
    ASSERT_EQ(built.status, 0);

    const test_support::TempDir dir;
    const test_support::RunResult version = run_installed({"--version"}, dir.path());
    EXPECT_EQ(version.out, built.out);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);

    test_support::GitRepo repo(dir.path() / "work");
    repo.git({"update-ref", "refs/remotes/origin/main", repo.commit("pushed")});
    const std::string first = repo.commit("first unpushed");
    const std::string second = repo.commit("second unpushed");

    const test_support::RunResult listing = run_installed({}, repo.path());
    EXPECT_EQ(listing.out, second.substr(0, 9) + " second unpushed\n" + first.substr(0, 9) +
                               " first unpushed\n");
    EXPECT_EQ(listing.err, "");
    EXPECT_EQ(listing.status, 0);
}

// The changelog is a Debian changelog, as a native package's must be, and its
// newest entry is the version of the package that carries it.
TEST_F(InstalledPackage, ChangelogsNewestEntryIsThePackagesVersion)
{
    const std::string changelog = (root() / "usr/share/doc/vaskelo/changelog.gz").string();
    const test_support::RunResult newest = test_support::run_program_in(
        ".", "sh",
        {"-c", "gzip -dc \"$1\" | dpkg-parsechangelog -l - -S Version", "sh", changelog});
    EXPECT_EQ(newest.err, "");
    ASSERT_EQ(newest.status, 0);
    EXPECT_EQ(trim(newest.out),
              trim(tool_output("dpkg-deb", {"--field", k_deb.string(), "Version"})));
}

// The program is machine code for the architecture the package declares:
// readelf reads the ELF header of any machine's binary, so a cross build's
// package is checked as well as a native one.
TEST_F(InstalledPackage, ProgramIsForThePackagesArchitecture)
{
    const std::map<std::string, std::string> machine_of = {
        {"amd64", "Advanced Micro Devices X86-64"},
        {"arm64", "AArch64"},
    };
    const std::string architecture =
        trim(tool_output("dpkg-deb", {"--field", k_deb.string(), "Architecture"}));
    const auto machine = machine_of.find(architecture);
    ASSERT_NE(machine, machine_of.end()) << "no ELF machine known for " << architecture;

    const std::string header =
        tool_output("readelf", {"--file-header", installed_binary().string()});
    std::smatch found;
    ASSERT_TRUE(std::regex_search(header, found, std::regex(R"(Machine: +([^\n]+))"))) << header;
    EXPECT_EQ(found[1].str(), machine->second);
}

// The installed page renders without a formatter warning, and its header
// names the version the program prints.
TEST_F(InstalledPackage, ManualPageRendersCleanly)
{
    if (test_support::run_program_in(".", "sh", {"-c", "command -v man"}).status != 0) {
        GTEST_SKIP() << "man is not installed";
    }
    test_support::RunOptions options;
    options.args = {"-l", "--warnings=w", installed_page().string()};
    options.env = test_support::base_env();
    options.env["MANWIDTH"] = "80";
    const test_support::RunResult page = test_support::run_program("man", options);
    EXPECT_EQ(page.err, "");
    EXPECT_EQ(page.status, 0);
    EXPECT_NE(page.out.find("vaskelo - list the commits that have not been pushed yet"),
              std::string::npos)
        << page.out;

    const test_support::RunResult version = run_installed({"--version"}, root());
    const std::string name_and_version = version.out.substr(0, version.out.find(" ["));
    EXPECT_NE(page.out.find(name_and_version), std::string::npos)
        << "page footer should name " << name_and_version;
}

} // namespace
