#include "harness.hpp"
#include "lib_git/alternates.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lib_git::object_directories;
using lib_git::parse_alternates;

TEST(ParseAlternatesTest, SkipsCommentsAndBlankLinesAndUnquotes)
{
    const std::string content = "# a comment\n"
                                "\n"
                                "/abs/objects\n"
                                "../rel/objects\n"
                                "\"/quoted\\tname/\\303\\251\"\n"
                                "\"unterminated\n"
                                "last-without-newline";
    const std::vector<fs::path> expected = {
        "/abs/objects",
        "/repo/objects/../rel/objects",
        "/quoted\tname/\xc3\xa9",
        "/repo/objects/\"unterminated",
        "/repo/objects/last-without-newline",
    };
    EXPECT_EQ(parse_alternates(content, "/repo/objects"), expected);
}

// Object directories built under one temporary directory, named by letter.
class AlternatesTreeTest : public testing::Test {
protected:
    fs::path dir(const std::string& name)
    {
        const fs::path path = fs::canonical(m_root.path()) / name;
        fs::create_directories(path / "info");
        return path;
    }

    void lists(const std::string& name, const std::string& content)
    {
        test_support::write_file(dir(name) / "info" / "alternates", content);
    }

    test_support::TempDir m_root;
};

TEST_F(AlternatesTreeTest, FollowsAlternatesDepthFirstOnceEach)
{
    // main -> a (relative) and c; a -> b, main (a cycle) and a missing
    // directory; b -> a (another cycle).
    lists("main", "../a\n" + dir("c").string() + "\n");
    lists("a", dir("b").string() + "\n" + dir("main").string() + "\n" +
                   (dir("a") / "missing").string() + "\n");
    lists("b", "../a\n");
    const std::vector<fs::path> expected = {dir("main"), dir("a"), dir("b"), dir("c")};
    EXPECT_EQ(object_directories(dir("main")), expected);
}

TEST_F(AlternatesTreeTest, StopsReadingFilesBeyondTheDepthLimit)
{
    // main -> d1 -> d2 -> ... -> d8. The file of d6, six steps away, is not read.
    lists("main", "../d1\n");
    for (int i = 1; i < 8; ++i)
        lists("d" + std::to_string(i), "../d" + std::to_string(i + 1) + "\n");
    std::vector<fs::path> expected = {dir("main")};
    for (int i = 1; i <= 6; ++i) expected.push_back(dir("d" + std::to_string(i)));
    EXPECT_EQ(object_directories(dir("main")), expected);
}

TEST_F(AlternatesTreeTest, CountsADirectoryOnceWhateverItsSpelling)
{
    // main lists a, then a with a trailing slash, through "..", and through a
    // link; then c, which lists a once more.
    const fs::path link = m_root.path() / "link-to-a";
    fs::create_directory_symlink(dir("a"), link);
    lists("main", "../a\n../a/\n../c/../a\n" + link.string() + "\n../c\n");
    lists("c", dir("a").string() + "\n");
    const std::vector<fs::path> expected = {dir("main"), dir("a"), dir("c")};
    EXPECT_EQ(object_directories(dir("main")), expected);
}

TEST_F(AlternatesTreeTest, KeepsTheObjectDirectoryAsGiven)
{
    const fs::path main = dir("main");
    const fs::path given = main / "info" / "..";
    const std::vector<fs::path> expected = {given};
    EXPECT_EQ(object_directories(given), expected);
}

} // namespace
