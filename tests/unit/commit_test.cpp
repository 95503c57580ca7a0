/*
 * Checks how lib_git reads the raw bytes of commit and tag objects. The commit cases are
 * CommitCase rows run through two parameterized suites: one expects the parents and message back,
 * the other expects the parsing error. Rows are pieced together from shared header lines that end
 * in a line feed, so the lines can be joined in different orders. Plain tests then cover reuse of
 * one CommitView and the two header lines a tag must begin with. Everything is parsed as SHA-1, so
 * a full id has 40 digits.
 */
#include "lib_git/commit.hpp"
#include "lib_git/tag.hpp"
#include "library_values.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using lib_git::Bytes;
using lib_git::ObjectId;
using lib_git::ObjectType;

using test_support::bytes_of;

const std::string k_tree = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
// This id sorts after the next one, so a parser that sorted parents would return 0a... first and
// fail the merge case, which expects f... first.
const std::string k_p1 = "f000000000000000000000000000000000000001";
const std::string k_p2 = "0a00000000000000000000000000000000000002";
// Ends with the line feed of the committer line, so one more line feed after it is the empty line
// that closes the header.
const std::string k_people = "author A U Thor <a@example.com> 1112911993 -0700\n"
                             "committer C O Mitter <c@example.com> 1112912053 -0700\n";

// Used by both suites. DamagedCommitTest reads only data, so its rows leave parents and message
// empty.
struct CommitCase {
    std::string_view name;
    std::string data;
    std::vector<std::string> parents;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw commit
// bytes.
void PrintTo(const CommitCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseCommitTest : public testing::TestWithParam<CommitCase> {};

TEST_P(ParseCommitTest, ReadsParentsAndRawMessage)
{
    const auto& c = GetParam();
    const auto commit = lib_git::parse_commit(bytes_of(c.data), lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(commit) << commit.error().message;
    std::vector<std::string> parents;
    // Ids are compared as hex text, which comes out in lower case: the row that stores F000...
    // expects f000...
    for (const auto& id : commit->parents) parents.push_back(id.hex());
    EXPECT_EQ(parents, c.parents);
    EXPECT_EQ(std::string(commit->message.begin(), commit->message.end()), c.message);
}

// The header ends at the first empty line and the message is the rest, byte for byte. In
// blank_lines_start_message three line feeds follow the committer line: the first closes the
// header, the other two stay in the message. With no empty line the message is empty and the
// commit still parses, even if a header after the committer stops without a line feed.
INSTANTIATE_TEST_SUITE_P(
    Headers, ParseCommitTest,
    testing::Values(
        CommitCase{"root", k_tree + k_people + "\nSubject\n\nBody\n", {}, "Subject\n\nBody\n"},
        // Recorded order, not sorted order.
        CommitCase{"merge_keeps_parent_order",
                   k_tree + "parent " + k_p1 + "\nparent " + k_p2 + "\n" + k_people + "\nMerge\n",
                   {k_p1, k_p2},
                   "Merge\n"},
        CommitCase{"uppercase_parent_id",
                   k_tree + "parent F000000000000000000000000000000000000001\n" + k_people + "\nx",
                   {k_p1},
                   "x"},
        // A signature's blank line is a continuation line holding one space,
        // which does not end the header.
        CommitCase{"gpgsig_continuation",
                   k_tree + k_people +
                       "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n "
                       "-----END PGP SIGNATURE-----\n\nSigned\n",
                   {},
                   "Signed\n"},
        CommitCase{"mergetag_continuation",
                   k_tree + "parent " + k_p1 + "\n" + k_people + "mergetag object " + k_p2 +
                       "\n type commit\n tag v1\n \n tag message\n\nMerge tag\n",
                   {k_p1},
                   "Merge tag\n"},
        // The encoding header is not applied: the bytes come back as stored.
        CommitCase{"encoding_not_applied",
                   k_tree + k_people + "encoding ISO-8859-1\n\nCaf\xe9\r\n",
                   {},
                   "Caf\xe9\r\n"},
        CommitCase{
            "blank_lines_start_message", k_tree + k_people + "\n\n\nSubject", {}, "\n\nSubject"},
        CommitCase{"no_empty_line", k_tree + k_people, {}, ""},
        CommitCase{"empty_line_then_nothing", k_tree + k_people + "\n", {}, ""},
        CommitCase{"unterminated_extra_header", k_tree + k_people + "encoding UTF-8", {}, ""}));

class DamagedCommitTest : public testing::TestWithParam<CommitCase> {};

TEST_P(DamagedCommitTest, FailsWithTheParsingError)
{
    const auto commit =
        lib_git::parse_commit(bytes_of(GetParam().data), lib_git::HashAlgorithm::Sha1);
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().message, "object parsing failed");
}

// The tree line must come first, with a space and a full id; short_tree_id has 39 digits. Author
// and committer are both required, and the committer line must end in a line feed, unlike the
// extra header that the suite above accepts unterminated.
INSTANTIATE_TEST_SUITE_P(
    Headers, DamagedCommitTest,
    testing::Values(
        CommitCase{"empty", "", {}, ""}, CommitCase{"not_a_commit", "hello world\n", {}, ""},
        CommitCase{
            "short_tree_id", "tree 4b825dc642cb6eb9a060e54bf8d69288fbee490\n" + k_people, {}, ""},
        CommitCase{
            "tree_with_tab", "tree\t4b825dc642cb6eb9a060e54bf8d69288fbee4904\n" + k_people, {}, ""},
        CommitCase{"parent_before_tree", "parent " + k_p1 + "\n" + k_tree + k_people, {}, ""},
        CommitCase{"parent_not_hex",
                   k_tree + "parent g000000000000000000000000000000000000001\n" + k_people,
                   {},
                   ""},
        CommitCase{"no_author", k_tree + "committer C <c@example.com> 1 +0000\n\nx", {}, ""},
        CommitCase{"no_committer", k_tree + "author A <a@example.com> 1 +0000\n\nx", {}, ""},
        CommitCase{"committer_unterminated",
                   k_tree + "author A <a@example.com> 1 +0000\ncommitter C",
                   {},
                   ""}));

TEST(ParseCommitIntoTest, ReusesTheViewWithoutKeepingOldParents)
{
    lib_git::CommitView view;
    // The merge goes first because its two parents are what a reused view could wrongly keep when
    // the root commit, which has none, is parsed into it.
    const std::string merge =
        k_tree + "parent " + k_p1 + "\nparent " + k_p2 + "\n" + k_people + "\nMerge\n";
    ASSERT_TRUE(lib_git::parse_commit_into(bytes_of(merge), view, lib_git::HashAlgorithm::Sha1));
    const std::string root = k_tree + k_people + "\nRoot\n";
    ASSERT_TRUE(lib_git::parse_commit_into(bytes_of(root), view, lib_git::HashAlgorithm::Sha1));
    EXPECT_TRUE(view.parents.empty());
    EXPECT_EQ(std::string(view.message.begin(), view.message.end()), "Root\n");
}

const std::string k_target = "0123456789abcdef0123456789abcdef01234567";

TEST(ParseTagTest, ReadsTargetAndType)
{
    const std::pair<std::string, ObjectType> cases[] = {
        {"commit", ObjectType::Commit},
        {"tree", ObjectType::Tree},
        {"blob", ObjectType::Blob},
        {"tag", ObjectType::Tag},
    };
    for (const auto& [name, type] : cases) {
        const std::string data = "object " + k_target + "\ntype " + name +
                                 "\ntag v1\ntagger T <t@example.com> 1 +0000\n\nmessage\n";
        const auto tag = lib_git::parse_tag(bytes_of(data), lib_git::HashAlgorithm::Sha1);
        ASSERT_TRUE(tag) << name;
        EXPECT_EQ(tag->object.hex(), k_target);
        EXPECT_EQ(tag->type, type);
    }
}

TEST(ParseTagTest, RefusesDamagedHeaders)
{
    // In order: nothing at all, no type line, the two lines swapped, a 39-digit id, a type word
    // that merely begins with a known one, and a type line without its line feed.
    const std::string cases[] = {
        "",
        "object " + k_target + "\n",
        "type commit\nobject " + k_target + "\n",
        "object " + k_target.substr(1) + "\ntype commit\n",
        "object " + k_target + "\ntype commits\n",
        "object " + k_target + "\ntype commit",
    };
    for (const auto& data : cases) {
        const auto tag = lib_git::parse_tag(bytes_of(data), lib_git::HashAlgorithm::Sha1);
        ASSERT_FALSE(tag) << data;
        EXPECT_EQ(tag.error().message, "object parsing failed");
    }
}

} // namespace
