// Replays the fuzz corpus under the ordinary build: every seed and every
// input that once crashed goes through every target, so a regression shows
// up in the normal test run without clang.
#include "targets.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace vaskelo_fuzz {

// Names a target in test output by its name rather than its bytes.
void PrintTo(const Target& target, std::ostream* out)
{
    *out << target.name;
}

} // namespace vaskelo_fuzz

namespace {

namespace fs = std::filesystem;

const fs::path k_corpus_dir = VASKELO_FUZZ_CORPUS_DIR;

std::vector<std::uint8_t> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> corpus_files()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(k_corpus_dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzCorpus, EveryTargetHasSeedsAndEveryDirectoryATarget)
{
    for (const auto& target : vaskelo_fuzz::all_targets()) {
        const fs::path dir = k_corpus_dir / target.name;
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        EXPECT_FALSE(fs::is_empty(dir)) << dir;
    }
    for (const auto& entry : fs::directory_iterator(k_corpus_dir))
        EXPECT_NE(vaskelo_fuzz::find_target(entry.path().filename().string()), nullptr)
            << entry.path() << " is the corpus of no target";
}

class FuzzReplay : public testing::TestWithParam<vaskelo_fuzz::Target> {};

// A failed check aborts the process; ctest then reports this test as failed
// with the check's text on its output.
TEST_P(FuzzReplay, EveryCorpusFileRunsCleanly)
{
    const auto files = corpus_files();
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::vector<std::uint8_t> bytes = read_file(file);
        GetParam().entry(bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(AllTargets, FuzzReplay, testing::ValuesIn(vaskelo_fuzz::all_targets()),
                         [](const testing::TestParamInfo<vaskelo_fuzz::Target>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
