/*
 * Checks how loose reference files are parsed, read and listed. Parsing is tested on plain text,
 * while reading and listing work on files made in temporary directories. In reading and listing,
 * something absent is a normal empty result; an error is kept for a file that is there but cannot
 * be used. The parameterised suite at the end sets up symbolic links around a base directory and
 * checks which of them the listing follows and which it only names.
 */
#include "harness.hpp"
#include "lib_git/loose_refs.hpp"
#include "lib_git/quote.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lib_git::parse_loose_ref;

// 40 hex digits, the length of a SHA-1 id; the cases below cut it or extend it by one to miss that
// length.
const std::string k_id(40, 'a');

// "id <hex>", "ref <name>" or "rubbish", so that parse results compare as text.
std::string describe(const std::optional<lib_git::RefTarget>& target)
{
    // An empty target means that the text is no reference. Otherwise it holds an id or a name, and
    // std::get would throw on any third kind.
    if (!target) return "rubbish";
    if (const auto* id = std::get_if<lib_git::ObjectId>(&*target)) return "id " + id->hex();
    return "ref " + std::get<std::string>(*target);
}

TEST(LooseRef, ParsesIdsAndSymbolicTargets)
{
    // An id must be exactly 40 hex digits in either case, followed by white space or the end: 39
    // digits, 41 digits or a "g" are refused. After "ref:", which must be lower case, blanks
    // around the name are dropped, and the name itself must be valid: HEAD passes, while "main",
    // "a..b" and a name with a line break inside do not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {k_id + "\n", "id " + k_id},
        {k_id, "id " + k_id},
        {std::string(40, 'A') + "\n", "id " + k_id},
        {k_id + " \t\n\n", "id " + k_id},
        {k_id + "\tnot-for-merge branch 'x'\n", "id " + k_id}, // as in FETCH_HEAD
        {"ref: refs/remotes/origin/main\n", "ref refs/remotes/origin/main"},
        {"ref:refs/heads/main", "ref refs/heads/main"},
        {"ref: \t refs/heads/main \n", "ref refs/heads/main"},
        {"ref: HEAD\n", "ref HEAD"},
        {"", "rubbish"},
        {"\n", "rubbish"},
        {"garbage\n", "rubbish"},
        {k_id.substr(1) + "\n", "rubbish"},
        {k_id + "a\n", "rubbish"},
        {k_id.substr(1) + "g\n", "rubbish"},
        {"ref:\n", "rubbish"},
        {"ref: refs/heads/a..b\n", "rubbish"},
        {"ref: ../../config\n", "rubbish"},
        {"ref: main\n", "rubbish"},
        {"ref: refs/heads/a\nrefs/heads/b\n", "rubbish"},
        {"REF: refs/heads/main\n", "rubbish"},
    };
    for (const auto& [content, expected] : cases)
        EXPECT_EQ(describe(parse_loose_ref(content, lib_git::HashAlgorithm::Sha1)), expected)
            << "content: " << content;
}

TEST(LooseRef, ReadsFilesAndNamesTheProblem)
{
    test_support::TempDir dir;
    test_support::write_file(dir.path() / "refs/remotes/origin/main", k_id + "\n");
    test_support::write_file(dir.path() / "refs/remotes/origin/broken", "rubbish\n");
    // 100 KiB of blanks is more than the reader takes in. It must report that, and not parse the
    // part it has read.
    test_support::write_file(dir.path() / "refs/remotes/origin/huge", std::string(100 * 1024, ' '));

    const auto main = lib_git::read_loose_ref(dir.path(), "refs/remotes/origin/main",
                                              lib_git::HashAlgorithm::Sha1);
    // The result has two layers: the outer one fails on an unusable file, the inner one is empty
    // when there is no such reference.
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(describe(*main), "id " + k_id);

    // Three ways to be absent: no such file, a path that runs through a file as if it were a
    // directory, and a directory in the file's place. None of them is an error.
    for (const char* absent :
         {"refs/remotes/origin/none", "refs/remotes/origin/main/below", "refs/remotes/origin"}) {
        const auto missing =
            lib_git::read_loose_ref(dir.path(), absent, lib_git::HashAlgorithm::Sha1);
        ASSERT_TRUE(missing.has_value()) << absent;
        EXPECT_FALSE(missing->has_value()) << absent;
    }

    const auto broken = lib_git::read_loose_ref(dir.path(), "refs/remotes/origin/broken",
                                                lib_git::HashAlgorithm::Sha1);
    ASSERT_FALSE(broken.has_value());
    // Content that does not parse is reported under the reference's name, whereas the file too
    // large to read is reported under its quoted path.
    EXPECT_EQ(broken.error().message,
              "The reference at \"refs/remotes/origin/broken\" could not be instantiated");

    const auto huge = lib_git::read_loose_ref(dir.path(), "refs/remotes/origin/huge",
                                              lib_git::HashAlgorithm::Sha1);
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().message,
              "The ref file " +
                  lib_git::quoted_form((dir.path() / "refs/remotes/origin/huge").string()) +
                  " could not be read in full");
}

TEST(LooseRef, ListsValidNamesAtAnyDepthInOrder)
{
    test_support::TempDir dir;
    const auto base = dir.path();
    // Only the first four are to be listed. The next three have invalid last parts, `.dir` and
    // `x.lock` make the names below them invalid through a directory, and refs/heads/main lies
    // outside the prefix.
    for (const char* name : {"refs/remotes/origin/main", "refs/remotes/origin/HEAD",
                             "refs/remotes/origin/feature/deep/x", "refs/remotes/up/b",
                             "refs/remotes/origin/main.lock", "refs/remotes/origin/.hidden",
                             "refs/remotes/origin/a..b", "refs/remotes/.dir/x",
                             "refs/remotes/x.lock/y", "refs/heads/main"})
        test_support::write_file(base / name, k_id + "\n");
    std::filesystem::create_directories(base / "refs/remotes/empty/dir");
    // A link to a file counts as that file; a link to a directory is not
    // followed, so a loop cannot trap the walk.
    std::filesystem::create_symlink(base / "refs/remotes/origin/main",
                                    base / "refs/remotes/linked");
    std::filesystem::create_directory_symlink(base / "refs/remotes", base / "refs/remotes/loop");
    // A link to nothing is left out without an error.
    std::filesystem::create_symlink(base / "nowhere", base / "refs/remotes/dangling");

    const auto listing = lib_git::list_loose_refs(base, "refs/remotes/");
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    // Sorted by the bytes of the full name, not in directory order: "HEAD" comes before "feature"
    // because capitals sort first.
    EXPECT_EQ(listing->names,
              (std::vector<std::string>{"refs/remotes/linked", "refs/remotes/origin/HEAD",
                                        "refs/remotes/origin/feature/deep/x",
                                        "refs/remotes/origin/main", "refs/remotes/up/b"}));
    EXPECT_TRUE(listing->unreadable_dirs.empty());
}

TEST(LooseRef, MissingStartDirectoryIsEmpty)
{
    test_support::TempDir dir;
    const auto listing = lib_git::list_loose_refs(dir.path(), "refs/remotes/");
    ASSERT_TRUE(listing.has_value());
    EXPECT_TRUE(listing->names.empty());
    EXPECT_TRUE(listing->unreadable_dirs.empty());

    // Now the start path exists but is a file, which must give the same empty listing as a missing
    // directory.
    test_support::write_file(dir.path() / "refs/remotes", "a file where a directory belongs\n");
    const auto not_a_dir = lib_git::list_loose_refs(dir.path(), "refs/remotes/");
    ASSERT_TRUE(not_a_dir.has_value());
    EXPECT_TRUE(not_a_dir->names.empty());
}

// A link below the references is followed only when it leads inside the
// base directory; one that leads out is named, not entered, wherever it is
// on the way.
struct LinkCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    std::string name;
    // Makes the links in `base`, whose sibling `outside` holds a tree of
    // reference files.
    std::function<void(const fs::path& base, const fs::path& outside)> make;
    std::vector<std::string> names;
    // Given relative to the base, by the place of the link and not by its target.
    std::vector<std::string> links_leading_out;
};

class LooseRefLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(LooseRefLinkTest, FollowsOnlyLinksThatStayInside)
{
    const LinkCase& c = GetParam();
    test_support::TempDir dir;
    const fs::path real_base = dir.path() / "git";
    const fs::path outside = dir.path() / "outside";
    // These files hold valid ids, so a listing that wrongly went through a link would show them as
    // extra names.
    for (const char* name : {"origin/main", "deep/a/b", "file"})
        test_support::write_file(outside / name, k_id + "\n");
    test_support::write_file(real_base / "refs/remotes/origin/main", k_id + "\n");
    // Inside the base but not below refs, as a target for links that stay inside.
    test_support::write_file(real_base / "kept/remotes/up/b", k_id + "\n");
    // The base as the caller names it may itself lie behind a link.
    const fs::path base = dir.path() / "link-to-git";
    // The listing is asked for through this link, while `make` gets the real path. A link to the
    // real path therefore counts as inside only if the base is resolved before the two are
    // compared.
    fs::create_directory_symlink(real_base, base);
    c.make(real_base, outside);

    const auto listing = lib_git::list_loose_refs(base, "refs/remotes/");
    ASSERT_TRUE(listing.has_value()) << listing.error().message;
    EXPECT_EQ(listing->names, c.names);
    EXPECT_EQ(listing->links_leading_out, c.links_leading_out);
    EXPECT_TRUE(listing->unreadable_dirs.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Links, LooseRefLinkTest,
    testing::Values(
        LinkCase{"StartDirectoryLeadsOut",
                 [](const fs::path& base, const fs::path& outside) {
                     // The directory has to go before a link can take its place, and origin/main
                     // goes with it, so no name is expected.
                     fs::remove_all(base / "refs/remotes");
                     fs::create_directory_symlink(outside, base / "refs/remotes");
                 },
                 {},
                 {"refs/remotes"}},
        LinkCase{"DirectoryOnTheWayLeadsOut",
                 [](const fs::path& base, const fs::path& outside) {
                     fs::remove_all(base / "refs");
                     // Gives refs/remotes something to reach behind the link; otherwise the
                     // listing could be empty just because the directory is missing.
                     fs::create_directory(outside / "remotes");
                     fs::create_directory_symlink(outside, base / "refs");
                 },
                 {},
                 {"refs"}},
        LinkCase{"StartDirectoryLeadsInside",
                 [](const fs::path& base, const fs::path&) {
                     fs::remove_all(base / "refs/remotes");
                     // A relative target starts from the directory that holds the link:
                     // refs/../kept/remotes is kept/remotes. The names found still begin with
                     // refs/remotes/, the path they were reached by.
                     fs::create_directory_symlink("../kept/remotes", base / "refs/remotes");
                 },
                 {"refs/remotes/up/b"},
                 {}},
        LinkCase{"FileLeadsOut",
                 [](const fs::path& base, const fs::path& outside) {
                     fs::create_symlink(outside / "file", base / "refs/remotes/origin/x");
                 },
                 {"refs/remotes/origin/main"},
                 {"refs/remotes/origin/x"}},
        LinkCase{"FileLeadsInsideByRealPath",
                 [](const fs::path& base, const fs::path&) {
                     // The target is spelled with the real path, not with link-to-git, so
                     // comparing it with the caller's spelling of the base would wrongly place it
                     // outside.
                     fs::create_symlink(base / "kept/remotes/up/b", base / "refs/remotes/origin/x");
                 },
                 {"refs/remotes/origin/main", "refs/remotes/origin/x"},
                 {}},
        LinkCase{"DirectoryBelowLeadsOut",
                 [](const fs::path& base, const fs::path& outside) {
                     // Following this link would add refs/remotes/up/a/b. The listing goes on
                     // after naming it, so origin/main is still found.
                     fs::create_directory_symlink(outside / "deep", base / "refs/remotes/up");
                 },
                 {"refs/remotes/origin/main"},
                 {"refs/remotes/up"}},
        // A sibling whose name starts like the base's is outside.
        LinkCase{"SiblingWithTheBasesNameAsPrefixIsOutside",
                 [](const fs::path& base, const fs::path&) {
                     // Makes git-other beside git. A plain text prefix test would take
                     // git-other/file for a path inside git, so whole path components have to be
                     // compared.
                     test_support::write_file(base.string() + "-other/file", k_id + "\n");
                     fs::create_symlink(base.string() + "-other/file",
                                        base / "refs/remotes/origin/x");
                 },
                 {"refs/remotes/origin/main"},
                 {"refs/remotes/origin/x"}}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

} // namespace
