/*
 * Checks three ways of reading a packed-refs file: PackedRefIndex parses the whole text,
 * SortedPackedRecords searches sorted records in place, and PackedRefs loads a file from disk and
 * answers the same queries. Most tests turn a result into a list of strings with summary() and
 * compare it in one step, damaged lines included. Damaged lines are reported beside the good
 * entries, whereas a bad header or a broken order refuses the file or the range. The last test
 * runs the search in place against the whole parse over 300 generated names.
 */
#include "harness.hpp"
#include "lib_git/packed_refs.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using lib_git::PackedRefIndex;

// Each id repeats one digit, so an expected line shows at once which record it came from.
const std::string k_a(40, 'a');
const std::string k_b(40, 'b');
const std::string k_c(40, 'c');
const std::string k_header = "# pack-refs with: peeled fully-peeled sorted \n";

// One line per entry, "<name> <id>[ ^<peeled>]", then one per invalid line,
// "!<number> <text>", so a whole parse compares as one list.
std::vector<std::string> summary(const PackedRefIndex& index)
{
    // Entries come first and damaged lines after them, wherever they stood in the file. Expected
    // lists have to be written in that order too.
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

// When the text does not claim to be sorted, entries are put in name order, a peeled line moves
// with its entry, and the first of two equal names wins without the second being reported as
// damage.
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
        const auto index = PackedRefIndex::parse(c.text, lib_git::HashAlgorithm::Sha1);
        ASSERT_TRUE(index.has_value()) << c.label << ": " << index.error().message;
        EXPECT_EQ(summary(*index), c.expected) << c.label;
    }
}

// Unlike a damaged line, these faults leave nothing to use: the parse returns an error and no
// entries.
TEST(PackedRefIndex, RefusesFilesThatCannotBeUsedAsAWhole)
{
    const std::string header_text =
        "The header could not be parsed, even though first line started with '#'";
    const std::string order_text =
        "The packed-refs file did not have a header or wasn't sorted and could not be iterated";
    // The header has to match to the letter: "without" for "with", or a missing space after "#",
    // is enough to refuse it. The last row repeats a name. Under the sorted trait that breaks the
    // order, though the same repetition without a header is accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#\n" + k_a + " refs/x\n", header_text},
        {"# pack-refs without: sorted\n", header_text},
        {"#pack-refs with: sorted\n", header_text},
        {"# pack-refs with: sorted\n" + k_a + " refs/z\n" + k_b + " refs/a\n", order_text},
        {"# pack-refs with: sorted\n" + k_a + " refs/a\n" + k_b + " refs/a\n", order_text},
    };
    for (const auto& [text, message] : cases) {
        const auto index = PackedRefIndex::parse(text, lib_git::HashAlgorithm::Sha1);
        ASSERT_FALSE(index.has_value()) << text;
        EXPECT_EQ(index.error().message, message) << text;
    }
}

TEST(PackedRefIndex, FindsByNameAndByPrefix)
{
    // The neighbours are chosen by byte order. "-" sorts before "/" and "X" after it, so
    // refs/remotes-old/x and refs/remotesX lie right at the two ends of the range for
    // "refs/remotes/" and must both stay out.
    const std::string text = k_header + k_a + " refs/heads/main\n" + k_a + " refs/remotes-old/x\n" +
                             k_b + " refs/remotes/a\n" + k_c + " refs/remotes/b/c\n" + k_a +
                             " refs/remotesX\n" + k_a + " refs/tags/t\n";
    const auto index = PackedRefIndex::parse(text, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(index.has_value());

    std::vector<std::string> names;
    for (const auto& entry : index->with_prefix("refs/remotes/")) names.emplace_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"refs/remotes/a", "refs/remotes/b/c"}));
    EXPECT_TRUE(index->with_prefix("refs/notes/").empty());
    // Every name starts with the empty string, so an empty prefix selects all entries.
    EXPECT_EQ(index->with_prefix("").size(), index->entries().size());

    const auto* found = index->find("refs/remotes/b/c");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id.hex(), k_c);
    // A lookup needs the full name. The first two names here are merely beginnings of stored ones,
    // and refs/zzz sorts after the last entry, where the search runs off the end.
    EXPECT_EQ(index->find("refs/remotes/b"), nullptr);
    EXPECT_EQ(index->find("refs/remotes"), nullptr);
    EXPECT_EQ(index->find("refs/zzz"), nullptr);
}

TEST(PackedRefIndex, InvalidLineTextQuotesTheLine)
{
    // The quotes and the carriage return come out escaped, which keeps the message on one line and
    // makes the invisible character visible.
    EXPECT_EQ(lib_git::invalid_line_text({12, "bad \"line\"\r"}),
              R"(Invalid reference in line 12: "bad \"line\"\r")");
}

TEST(PackedRefs, LoadsMissingUnreadableAndRealFiles)
{
    test_support::TempDir dir;
    // No file means no packed refs: the load succeeds with an empty result and is not an error.
    const auto missing =
        lib_git::PackedRefs::load(dir.path() / "packed-refs", lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->with_prefix("")->entries.empty());

    // A directory exists under that name but cannot be read as a file. That must be an error, or
    // unreadable refs would look like absent ones.
    std::filesystem::create_directory(dir.path() / "a-directory");
    const auto unreadable =
        lib_git::PackedRefs::load(dir.path() / "a-directory", lib_git::HashAlgorithm::Sha1);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().message, "The buffer could not be opened or read");

    test_support::write_file(dir.path() / "packed-refs",
                             k_header + k_a + " refs/remotes/origin/main\n");
    const auto loaded =
        lib_git::PackedRefs::load(dir.path() / "packed-refs", lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(loaded.has_value());
    // The query has a result of its own to check, apart from that of the load, because a sorted
    // file can turn out to be out of order when a range is read.
    const auto all = loaded->with_prefix("");
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->entries.size(), 1u);
    EXPECT_EQ(all->entries[0].name, "refs/remotes/origin/main");
    ASSERT_TRUE(loaded->find("refs/remotes/origin/main").has_value());

    // Without the sorted trait the file is parsed whole: a damaged line has
    // no place in the order and belongs to every range.
    test_support::write_file(dir.path() / "unsorted",
                             k_b + " refs/tags/t\ngarbage\n" + k_a + " refs/heads/main\n");
    const auto unsorted =
        lib_git::PackedRefs::load(dir.path() / "unsorted", lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(unsorted.has_value());
    const auto heads = unsorted->with_prefix("refs/heads/");
    ASSERT_TRUE(heads.has_value());
    ASSERT_EQ(heads->entries.size(), 1u);
    EXPECT_EQ(heads->entries[0].id.hex(), k_a);
    ASSERT_EQ(heads->invalid_lines.size(), 1u);
    EXPECT_EQ(heads->invalid_lines[0].number, 2u);
    EXPECT_EQ(unsorted->find("refs/tags/t")->id.hex(), k_b);

    // A bad header fails the load itself, before a name or prefix is asked for.
    test_support::write_file(dir.path() / "bad-header", "# nonsense\n");
    const auto malformed =
        lib_git::PackedRefs::load(dir.path() / "bad-header", lib_git::HashAlgorithm::Sha1);
    ASSERT_FALSE(malformed.has_value());
    EXPECT_EQ(malformed.error().message,
              "The header could not be parsed, even though first line started with '#'");
}

// Writes a range in the same form as the overload for a whole index, so that results of both kinds
// can be compared with the same expected lines.
std::vector<std::string> summary(const lib_git::PackedRange& range)
{
    std::vector<std::string> lines;
    for (const auto& entry : range.entries) {
        std::string line = std::string(entry.name) + " " + entry.id.hex();
        if (entry.peeled) line += " ^" + entry.peeled->hex();
        lines.push_back(line);
    }
    for (const auto& invalid : range.invalid_lines)
        lines.push_back("!" + std::to_string(invalid.number) + " " + std::string(invalid.text));
    return lines;
}

// The records of a sorted file, searched in place: only the lines where the
// prefix's entries lie are read, damaged lines among them included.
TEST(SortedPackedRecords, ReadsTheRangeOfAPrefixAndTheDamageAroundIt)
{
    struct Case {
        std::string label;
        std::string records; // after the header, which is line 1
        std::string prefix;
        std::vector<std::string> expected;
    };
    // An entry before the range together with its peeled line. The search has to see that the
    // peeled line belongs to that entry, or it would report it as damage at the start of the
    // range.
    const std::string tag_before = k_a + " refs/heads/a\n^" + k_c + "\n";
    const std::vector<Case> cases = {
        {"the range between other entries, with its peeled lines",
         tag_before + k_b + " refs/remotes/o/a\n^" + k_c + "\n" + k_c + " refs/remotes/o/b\n" +
             k_a + " refs/remotes/p\n" + k_a + " refs/tags/t\n",
         "refs/remotes/o/",
         {"refs/remotes/o/a " + k_b + " ^" + k_c, "refs/remotes/o/b " + k_c}},
        {"damage inside and at both ends of the range; none elsewhere",
         "far off\n" + tag_before + "before\n" + k_b + " refs/remotes/x\ninside\n" + k_c +
             " refs/remotes/y\nafter\n" + k_a + " refs/tags/t\nfar off\n",
         "refs/remotes/",
         {"refs/remotes/x " + k_b, "refs/remotes/y " + k_c, "!5 before", "!7 inside", "!9 after"}},
        {"a stray peeled line in the range is damage, the one before it is not",
         tag_before + "^" + k_b + "\n" + k_b + " refs/remotes/x\n",
         "refs/remotes/",
         {"refs/remotes/x " + k_b, "!4 ^" + k_b}},
        {"an empty range still reports the damage where it would be",
         k_a + " refs/heads/a\nrefs/remotes/lost\n" + k_b + " refs/tags/t\n",
         "refs/remotes/",
         {"!3 refs/remotes/lost"}},
        {"nothing but damage", "garbage\n\n", "refs/remotes/", {"!2 garbage", "!3 "}},
        {"the range at the very end, without a final line feed",
         tag_before + k_b + " refs/remotes/x\n" + k_c + " refs/remotes/z",
         "refs/remotes/",
         {"refs/remotes/x " + k_b, "refs/remotes/z " + k_c}},
        {"the prefix ends at a slash",
         k_a + " refs/remotes-old/x\n" + k_b + " refs/remotes/a\n" + k_c + " refs/remotesX\n",
         "refs/remotes/",
         {"refs/remotes/a " + k_b}},
        {"an empty prefix is everything",
         tag_before + k_b + " refs/z\n",
         "",
         {"refs/heads/a " + k_a + " ^" + k_c, "refs/z " + k_b}},
        {"empty records", "", "refs/", {}},
    };
    for (const auto& c : cases) {
        // The records come without their header, yet line numbers still start at 2, as if it stood
        // above them.
        const lib_git::SortedPackedRecords records(c.records, lib_git::HashAlgorithm::Sha1);
        const auto range = records.with_prefix(c.prefix);
        ASSERT_TRUE(range.has_value()) << c.label << ": " << range.error().message;
        EXPECT_EQ(summary(*range), c.expected) << c.label;
    }
}

// Damaged lines past the hundredth are counted, not kept: their number must
// not make memory grow. A range keeps the first hundred of its own.
TEST(PackedRefIndex, KeepsTheFirstHundredDamagedLinesAndCountsTheRest)
{
    // Makes lines such as "bad 0", which are damaged because they do not start with an id. The
    // number tells which of them were kept.
    const auto damage = [](int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) lines += "bad " + std::to_string(i) + "\n";
        return lines;
    };
    // The damaged lines listed: "!<number> <text>" for lines 3.. of a file
    // whose line 2 is an entry, as summary() writes them.
    const auto listed = [](int count) {
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i)
            lines.push_back("!" + std::to_string(3 + i) + " bad " + std::to_string(i));
        return lines;
    };
    struct Case {
        int damaged;
        std::size_t unlisted;
    };
    // The cases lie on both sides of the limit of 100: up to it nothing goes unlisted, 101 leaves
    // one over and 1000 leave 900.
    for (const Case c : {Case{99, 0}, Case{100, 0}, Case{101, 1}, Case{1000, 900}}) {
        SCOPED_TRACE(c.damaged);
        const std::string records = k_a + " refs/heads/a\n" + damage(c.damaged) + k_b +
                                    " refs/remotes/o/x\n" + k_c + " refs/tags/t\n";
        const int kept = std::min(c.damaged, 100);

        const std::string text = k_header + records; // the index points into it
        const auto whole = PackedRefIndex::parse(text, lib_git::HashAlgorithm::Sha1);
        ASSERT_TRUE(whole.has_value());
        auto expected = std::vector<std::string>{"refs/heads/a " + k_a, "refs/remotes/o/x " + k_b,
                                                 "refs/tags/t " + k_c};
        for (const auto& line : listed(kept)) expected.push_back(line);
        EXPECT_EQ(summary(*whole), expected);
        EXPECT_EQ(whole->unlisted_invalid_lines(), c.unlisted);

        // The damage lies between the range's entry and the entry before it.
        const auto range = lib_git::SortedPackedRecords(records, lib_git::HashAlgorithm::Sha1)
                               .with_prefix("refs/remotes/");
        ASSERT_TRUE(range.has_value());
        // The whole parse listed three entries, the range lists one. The damaged lines are the
        // same in both, so the limit is seen to work alike.
        expected = {"refs/remotes/o/x " + k_b};
        for (const auto& line : listed(kept)) expected.push_back(line);
        EXPECT_EQ(summary(*range), expected);
        EXPECT_EQ(range->unlisted_invalid_lines, c.unlisted);
    }

    test_support::TempDir dir;
    test_support::write_file(dir.path() / "packed-refs", k_a + " refs/heads/a\n" + damage(150));
    const auto unsorted =
        lib_git::PackedRefs::load(dir.path() / "packed-refs", lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(unsorted.has_value());
    // No entry has this prefix, but the damage is still returned, since in an unsorted file it
    // belongs to every range.
    const auto range = unsorted->with_prefix("refs/remotes/");
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->invalid_lines.size(), 100u);
    EXPECT_EQ(range->invalid_lines.back().number, 101u);
    EXPECT_EQ(range->unlisted_invalid_lines, 50u);

    EXPECT_EQ(lib_git::unlisted_lines_text(50, ".git/packed-refs"),
              "50 more invalid lines in \".git/packed-refs\" were not shown");
}

TEST(SortedPackedRecords, RefusesARangeThatBreaksTheOrder)
{
    const std::string order_text =
        "The packed-refs file did not have a header or wasn't sorted and could not be iterated";
    // Three ways to break the order at the range: names that go down within it, the same name
    // twice, and a name after it that should have come before it.
    const std::vector<std::string> broken = {
        k_a + " refs/remotes/z\n" + k_b + " refs/remotes/a\n",
        k_a + " refs/remotes/a\n" + k_b + " refs/remotes/a\n",
        k_a + " refs/remotes/a\n" + k_b + " refs/heads/b\n",
    };
    for (const auto& records : broken) {
        // The searcher is a temporary that is gone after this statement, while the range is used
        // further on. The records string is what has to stay alive.
        const auto range = lib_git::SortedPackedRecords(records, lib_git::HashAlgorithm::Sha1)
                               .with_prefix("refs/remotes/");
        ASSERT_FALSE(range.has_value()) << records;
        EXPECT_EQ(range.error().message, order_text) << records;
    }
    // Only the lines a lookup reads are checked.
    const std::string elsewhere =
        k_a + " refs/tags/z\n" + k_b + " refs/tags/a\n" + k_c + " refs/zzz/a\n";
    // The two refs/tags/ records are in the wrong order, and a whole parse under a sorted header
    // would refuse them. The lookup of refs/zzz/ succeeds because it never compares the two.
    const auto range = lib_git::SortedPackedRecords(elsewhere, lib_git::HashAlgorithm::Sha1)
                           .with_prefix("refs/zzz/");
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(summary(*range), std::vector<std::string>{"refs/zzz/a " + k_c});
}

// The search in place must agree with a whole parse, for every name and
// every prefix of one, among damaged and peeled lines of all kinds.
TEST(SortedPackedRecords, AgreesWithAWholeParse)
{
    std::string records;
    std::vector<std::string> names;
    // Numbers from 1000 to 1299 all have four digits, so no name is the beginning of another. A
    // third of the names go under remotes/o/ and the rest under tags/.
    for (int i = 0; i < 300; ++i) {
        std::string number = std::to_string(1000 + i);
        names.push_back("refs/" + std::string(i % 3 == 0 ? "remotes/o/" : "tags/") + number);
    }
    // The search in place needs byte order, which is how std::string compares.
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Neighbours have different ids, so a lookup that lands one entry off is caught by its id.
        // Peeled lines follow every fifth entry and damage every thirty-seventh. At 0 and 185 both
        // occur, putting a damaged line right after a peeled one.
        records += (i % 2 ? k_a : k_b) + " " + names[i] + "\n";
        if (i % 5 == 0) records += "^" + k_c + "\n";
        if (i % 37 == 0) records += "damaged " + std::to_string(i) + "\n";
    }
    const std::string text = k_header + records;
    const auto whole = PackedRefIndex::parse(text, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(whole.has_value());
    const lib_git::SortedPackedRecords in_place(records, lib_git::HashAlgorithm::Sha1);

    // The fixed prefixes cover everything, each group by itself and, with "refs/zz", a place after
    // the last name where nothing matches.
    std::vector<std::string> prefixes = {"", "refs/", "refs/remotes/", "refs/tags/", "refs/zz"};
    for (const auto& name : names) {
        prefixes.push_back(name);
        // A name without its last digit is a prefix shared by several names, such as
        // "refs/tags/100", so ranges of a few entries are tried as well as single ones.
        prefixes.push_back(name.substr(0, name.size() - 1));
    }
    for (const auto& prefix : prefixes) {
        const auto range = in_place.with_prefix(prefix);
        ASSERT_TRUE(range.has_value()) << prefix;
        std::vector<std::string> expected;
        for (const auto& entry : whole->with_prefix(prefix)) {
            std::string line = std::string(entry.name) + " " + entry.id.hex();
            if (entry.peeled) line += " ^" + entry.peeled->hex();
            expected.push_back(line);
        }
        std::vector<std::string> got = summary(*range);
        // The whole parse keeps its damaged lines in one list for the entire file and not by
        // prefix, so here just the entries can be compared.
        std::erase_if(got, [](const std::string& line) { return line.starts_with("!"); });
        EXPECT_EQ(got, expected) << prefix;
    }
    for (const auto& name : names) {
        const auto found = in_place.find(name);
        const auto* expected = whole->find(name);
        ASSERT_TRUE(found.has_value()) << name;
        EXPECT_EQ(found->id, expected->id) << name;
        EXPECT_EQ(found->peeled, expected->peeled) << name;
        // One character more or less must miss. The longer name would sort right after the real
        // one, and the shorter one is a beginning of it, so a search that compared prefixes would
        // wrongly report a match.
        EXPECT_FALSE(in_place.find(name + "x").has_value()) << name;
        EXPECT_FALSE(in_place.find(name.substr(0, name.size() - 1)).has_value()) << name;
    }
    // The damaged lines each belong to the range whose entries surround them.
    const auto all = in_place.with_prefix("");
    ASSERT_TRUE(all.has_value());
    // Damage follows entries 0, 37 and so on up to 296, nine lines in all. That is well below the
    // limit of one hundred, so both lists are complete and their sizes can be compared.
    EXPECT_EQ(all->invalid_lines.size(), whole->invalid_lines().size());
}

} // namespace
