// scripts/install-deps on a machine that is no Debian one: the tools are
// there, dpkg-query and apt-get are not. It must find the tools by asking the
// system itself, and where one is missing, name it and stop.
#include "harness.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path k_source_dir = VASKELO_SOURCE_DIR;

// A directory of links to every program on this PATH (the first of each
// name) but those in `left_out`.
void link_programs(const fs::path& dir, const std::set<std::string>& left_out)
{
    fs::create_directories(dir);
    std::stringstream path(test_support::base_env()["PATH"]);
    std::string entry;
    while (std::getline(path, entry, ':')) {
        std::error_code error;
        for (const auto& file : fs::directory_iterator(entry, error)) {
            const std::string name = file.path().filename().string();
            if (left_out.contains(name) || fs::exists(dir / name, error)) continue;
            if (::access(file.path().c_str(), X_OK) != 0 || fs::is_directory(file.path(), error))
                continue;
            fs::create_symlink(file.path(), dir / name);
        }
    }
}

TEST(InstallDeps, BuildGroupNeedsNoDpkgOrAptWhenTheToolsAreThere)
{
    struct Row {
        const char* label;
        std::set<std::string> left_out; // besides dpkg-query and apt-get
        int status;
        std::string err;
    };
    const std::string cannot = "install-deps: no apt-get here to install them; install them by "
                               "other means\n";
    const std::vector<Row> rows = {
        {"everything there", {}, 0, ""},
        {"no cmake", {"cmake"}, 1, "install-deps: missing: cmake\n" + cannot},
        // Without the compiler the libraries cannot be tried either.
        {"no g++", {"g++"}, 1, "install-deps: missing: g++ zlib1g-dev libdeflate-dev\n" + cannot},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        test_support::TempDir dir;
        std::set<std::string> left_out = row.left_out;
        left_out.insert({"dpkg-query", "apt-get"});
        link_programs(dir.path() / "bin", left_out);
        test_support::RunOptions options;
        options.args = {(k_source_dir / "scripts/install-deps").string(), "build"};
        options.env = test_support::base_env({{"PATH", (dir.path() / "bin").string()}});
        options.timeout = std::chrono::minutes(2);
        const test_support::RunResult result = test_support::run_program("sh", options);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.status, row.status);
    }
}

} // namespace
