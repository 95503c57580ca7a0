#include "harness.hpp"
#include "lib_git/packed_refs.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using lib_git::PackedRefIndex;

const std::string k_a(40, 'a');
const std::string k_b(40, 'b');
const std::string k_c(40, 'c');
const std::string k_header = "# pack-refs with: peeled fully-peeled sorted \n";

// One line per entry, "<name> <id>[ ^<peeled>]", then one per invalid line,
// "!<number> <text>", so a whole parse compares as one list.
std::vector<std::string> summary(const PackedRefIndex& index)
{
    std::vector<std::string> lines;
    for (const auto& entry : index.entries()) {
        std::string line = std::string(entry.name) + " " + entry.id.hex();
        if (entry.peeled) line += " ^" + entry.peeled->hex();
        lines.push_back(line);
    }
    for (const auto& invalid : index.invalid_lines())
        lines.push_back("!" + std::to_string(invalid.number) + " " + std::string(invalid.text));
    return lines;
}

struct ParseCase {
    std::string label;
    std::string text;
    std::vector<std::string> expected;
};

TEST(PackedRefIndex, ParsesEntriesPeeledLinesAndInvalidLines)
{
    const std::vector<ParseCase> cases = {
        {"empty file", "", {}},
        {"header only", k_header, {}},
        {"entries with a peeled tag",
         k_header + k_a + " refs/remotes/origin/main\n" + k_b + " refs/tags/v1\n^" + k_c + "\n",
         {"refs/remotes/origin/main " + k_a, "refs/tags/v1 " + k_b + " ^" + k_c}},
        {"no header: entries are sorted here",
         k_a + " refs/z\n" + k_b + " refs/a\n",
         {"refs/a " + k_b, "refs/z " + k_a}},
        {"header without the sorted trait",
         "# pack-refs with: peeled\n" + k_a + " refs/z\n" + k_b + " refs/a\n^" + k_c + "\n",
         {"refs/a " + k_b + " ^" + k_c, "refs/z " + k_a}},
        {"unsorted duplicates keep the first",
         k_a + " refs/z\n" + k_b + " refs/z\n",
         {"refs/z " + k_a}},
        {"last line without a line feed",
         k_header + k_a + " refs/remotes/origin/main",
         {"refs/remotes/origin/main " + k_a}},
        {"uppercase hexadecimal digits", std::string(40, 'A') + " refs/x\n", {"refs/x " + k_a}},
        {"invalid lines are numbered from the header on",
         k_header + "garbage\n" + k_a + " refs/remotes/ok\n" + k_b + " refs/remotes/bad..name\n" +
             "\n" + k_c.substr(0, 39) + " refs/short\n" + k_a + "refs/nospace\n" + k_a +
             " refs/crlf\r\n# comment\n",
         {"refs/remotes/ok " + k_a, "!2 garbage", "!4 " + k_b + " refs/remotes/bad..name", "!5 ",
          "!6 " + k_c.substr(0, 39) + " refs/short", "!7 " + k_a + "refs/nospace",
          "!8 " + k_a + " refs/crlf\r", "!9 # comment"}},
        {"peeled lines that belong to no entry",
         k_header + "^" + k_a + "\n" + k_a + " refs/x\n^" + k_b + "\n^" + k_c + "\n" +
             "garbage\n^" + k_a + "\n" + k_b + " refs/y\n^xyz\n",
         {"refs/x " + k_a + " ^" + k_b, "refs/y " + k_b, "!2 ^" + k_a, "!5 ^" + k_c, "!6 garbage",
          "!7 ^" + k_a, "!9 ^xyz"}},
    };
    for (const auto& c : cases) {
        const auto index = PackedRefIndex::parse(c.text);
        ASSERT_TRUE(index.has_value()) << c.label << ": " << index.error().message;
        EXPECT_EQ(summary(*index), c.expected) << c.label;
    }
}

TEST(PackedRefIndex, RefusesFilesThatCannotBeUsedAsAWhole)
{
    const std::string header_text =
        "The header could not be parsed, even though first line started with '#'";
    const std::string order_text =
        "The packed-refs file did not have a header or wasn't sorted and could not be iterated";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#\n" + k_a + " refs/x\n", header_text},
        {"# pack-refs without: sorted\n", header_text},
        {"#pack-refs with: sorted\n", header_text},
        {"# pack-refs with: sorted\n" + k_a + " refs/z\n" + k_b + " refs/a\n", order_text},
        {"# pack-refs with: sorted\n" + k_a + " refs/a\n" + k_b + " refs/a\n", order_text},
    };
    for (const auto& [text, message] : cases) {
        const auto index = PackedRefIndex::parse(text);
        ASSERT_FALSE(index.has_value()) << text;
        EXPECT_EQ(index.error().message, message) << text;
    }
}

TEST(PackedRefIndex, FindsByNameAndByPrefix)
{
    const std::string text = k_header + k_a + " refs/heads/main\n" + k_a + " refs/remotes-old/x\n" +
                             k_b + " refs/remotes/a\n" + k_c + " refs/remotes/b/c\n" + k_a +
                             " refs/remotesX\n" + k_a + " refs/tags/t\n";
    const auto index = PackedRefIndex::parse(text);
    ASSERT_TRUE(index.has_value());

    std::vector<std::string> names;
    for (const auto& entry : index->with_prefix("refs/remotes/")) names.emplace_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"refs/remotes/a", "refs/remotes/b/c"}));
    EXPECT_TRUE(index->with_prefix("refs/notes/").empty());
    EXPECT_EQ(index->with_prefix("").size(), index->entries().size());

    const auto* found = index->find("refs/remotes/b/c");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id.hex(), k_c);
    EXPECT_EQ(index->find("refs/remotes/b"), nullptr);
    EXPECT_EQ(index->find("refs/remotes"), nullptr);
    EXPECT_EQ(index->find("refs/zzz"), nullptr);
}

TEST(PackedRefIndex, InvalidLineTextQuotesTheLine)
{
    EXPECT_EQ(lib_git::invalid_line_text({12, "bad \"line\"\r"}),
              R"(Invalid reference in line 12: "bad \"line\"\r")");
}

TEST(PackedRefs, LoadsMissingUnreadableAndRealFiles)
{
    e2e::TempDir dir;
    const auto missing = lib_git::PackedRefs::load(dir.path() / "packed-refs");
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->index().entries().empty());

    std::filesystem::create_directory(dir.path() / "a-directory");
    const auto unreadable = lib_git::PackedRefs::load(dir.path() / "a-directory");
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().message, "The buffer could not be opened or read");

    e2e::write_file(dir.path() / "packed-refs", k_header + k_a + " refs/remotes/origin/main\n");
    const auto loaded = lib_git::PackedRefs::load(dir.path() / "packed-refs");
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->index().entries().size(), 1u);
    EXPECT_EQ(loaded->index().entries()[0].name, "refs/remotes/origin/main");

    e2e::write_file(dir.path() / "bad-header", "# nonsense\n");
    const auto malformed = lib_git::PackedRefs::load(dir.path() / "bad-header");
    ASSERT_FALSE(malformed.has_value());
    EXPECT_EQ(malformed.error().message,
              "The header could not be parsed, even though first line started with '#'");
}

} // namespace
