// The object database against git itself: repositories of several shapes
// built with git, every object read both ways; then hand-made object
// directories for what git never writes (damaged files, REF_DELTA bases in
// other packs or loose).
#include "harness.hpp"
#include "lib_git/alternates.hpp"
#include "lib_git/loose_object.hpp"
#include "lib_git/odb.hpp"
#include "lib_git/pack.hpp"
#include "lib_git/tag.hpp"
#include "library_values.hpp"
#include "pack_fixture.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lib_git::ObjectDatabase;
using lib_git::ObjectId;
using lib_git::ObjectType;
using test_support::GitRepo;
using test_support::make_id;
using test_support::TempDir;

using test_support::id_of;

// Building the string from the iterator pair keeps zero bytes, so the contents of trees compare at
// their full length. As text, a mismatch also prints readably in the test's output.
std::string text_of(const std::vector<std::uint8_t>& data)
{
    return {data.begin(), data.end()};
}

// Commits versions `first` to `first + count - 1` of a file that grows by a
// line and has one line rewritten per version, so that each version is
// closest to its neighbours: blobs delta well and in long chains.
void grow_history(GitRepo& repo, int first, int count)
{
    constexpr int k_lines = 300;
    std::vector<std::string> lines;
    for (int i = 0; i < k_lines; ++i)
        lines.push_back("original line " + std::to_string(i) + " with words to make it longer\n");
    // Starts at 0 even when `first` is larger, because the lines are rebuilt on each call: the
    // earlier edits are replayed without being committed. After versions 0 to 5, a call with first
    // 6 and count 6 replays those six and commits 6 to 11, so the file carries on from where the
    // last call left it.
    for (int i = 0; i < first + count; ++i) {
        // The index stays below 300, while appended lines land at 300 and up, so an appended line
        // is not rewritten later. The run of x's, 0 to 6 long, varies the line's length as well as
        // its number.
        lines[static_cast<std::size_t>(i * 37 % k_lines)] =
            "changed in version " + std::to_string(i) + ": " + std::string(i % 7, 'x') + "\n";
        lines.push_back("appended line " + std::to_string(i) + "\n");
        if (i < first) continue;
        std::string text;
        for (const auto& line : lines) text += line;
        test_support::write_file(repo.path() / "growing.txt", text);
        // The note changes at each fifth version: 0 to 4 all write "note 0", so those commits
        // share one blob and one `dir` tree. The appended line in growing.txt still makes each
        // version differ, and git would refuse a commit without changes.
        test_support::write_file(repo.path() / "dir" / "note.txt",
                                 "note " + std::to_string(i / 5) + "\n");
        repo.git({"add", "-A"});
        repo.git({"commit", "-q", "-m",
                  "version " + std::to_string(i) + "\n\nbody of " + std::to_string(i)});
    }
}

// One object as git reports it. Type and size come from the listing, the bytes from a second git
// call; the map that holds these is keyed by the hex id.
struct GitObject {
    std::string type;
    std::uint64_t size = 0;
    std::string data;
};

// Every object of the repository at `dir` as git reads it: listed with
// --batch-check, then read with --batch.
std::map<std::string, GitObject> objects_per_git(const fs::path& dir)
{
    std::map<std::string, GitObject> objects;
    std::istringstream listing(
        test_support::git_in(dir, {"cat-file", "--batch-all-objects", "--batch-check"}));
    std::string ids;
    // Each line of the listing is "<id> <type> <size>". The loop's condition takes the first two
    // words and the body takes the third, so the stream stands at the next line when the condition
    // is tested again.
    for (std::string id, type; listing >> id >> type;) {
        // Indexing creates the map's entry. The at() in the second pass relies on that, and throws
        // if --batch answers with an id that was not listed.
        listing >> objects[id].size;
        objects[id].type = type;
        ids += id + "\n";
    }
    // The ids go in on standard input, one per line. For each, git prints a header line "<id>
    // <type> <size>", then exactly size bytes of contents, then one newline.
    const std::string contents = test_support::git_in(dir, {"cat-file", "--batch"}, ids);
    std::size_t at = 0;
    // Contents may hold newlines and zero bytes, so the walk goes by the declared size and
    // searches for a newline only where a header line starts.
    while (at < contents.size()) {
        const std::size_t line_end = contents.find('\n', at);
        std::istringstream line(contents.substr(at, line_end - at));
        std::string id, type;
        std::size_t size = 0;
        line >> id >> type >> size;
        objects.at(id).data = contents.substr(line_end + 1, size);
        // Steps over the header's newline, the contents and the newline git adds after them. With
        // a header line ending at 50 and a size of 10, the data is 51 to 60, its newline is at 61,
        // and the next header starts at 62.
        at = line_end + 1 + size + 1;
    }
    return objects;
}

// The start of the object read alone: nothing, a tag's first lines, about
// half, and more than all of it, each the start of what git reads. A tag's
// lines read through find_tag() are those of the whole tag.
void expect_starts_as_git(const ObjectDatabase& odb, const ObjectId& id, const GitObject& expected)
{
    for (const std::uint64_t size :
         {std::uint64_t{0}, std::uint64_t{60}, expected.size / 2 + 1, expected.size + 1}) {
        SCOPED_TRACE(size);
        const auto start = odb.find_prefix(id, size);
        // Two checks because there are two layers: the result may be an error, and a good result
        // may still hold no object. A failed ASSERT leaves just this helper, and its caller goes
        // on with the next check.
        ASSERT_TRUE(start) << start.error().message;
        ASSERT_TRUE(*start);
        EXPECT_EQ(lib_git::object_type_name((*start)->type), expected.type);
        EXPECT_EQ(text_of((*start)->data), expected.data.substr(0, size));
    }
    if (expected.type != "tag") return;
    const auto tag = odb.find_tag(id);
    const std::vector<std::uint8_t> whole(expected.data.begin(), expected.data.end());
    // The expected answer is parsed from git's own bytes of the whole tag, so find_tag() is not
    // measured against another read through the database.
    const auto parsed = lib_git::parse_tag(whole, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(parsed) << parsed.error().message;
    ASSERT_TRUE(tag) << tag.error().message;
    ASSERT_TRUE(*tag);
    EXPECT_EQ((*tag)->object, parsed->object);
    EXPECT_EQ((*tag)->type, parsed->type);
}

// Reads every object git lists through `odb` and compares type, size and
// bytes, and its start (expect_starts_as_git()); commits also through
// read_commit(), the other kinds must be refused by it with the kind named.
void expect_same_as_git(const ObjectDatabase& odb, const std::map<std::string, GitObject>& objects)
{
    // With an empty map the loop below would check nothing and the test would pass, so a listing
    // that came back empty has to fail here.
    ASSERT_FALSE(objects.empty());
    for (const auto& [hex, expected] : objects) {
        SCOPED_TRACE(hex + " " + expected.type);
        const ObjectId id = id_of(hex);
        // For an object stored as a delta, git's listing gives the type and size of the rebuilt
        // object. The header must give the same, not the delta entry's own kind and length.
        const auto header = odb.find_header(id);
        ASSERT_TRUE(header) << header.error().message;
        ASSERT_TRUE(*header);
        EXPECT_EQ(lib_git::object_type_name((*header)->type), expected.type);
        EXPECT_EQ((*header)->size, expected.size);

        const auto object = odb.find(id);
        ASSERT_TRUE(object) << object.error().message;
        ASSERT_TRUE(*object);
        EXPECT_EQ(lib_git::object_type_name((*object)->type), expected.type);
        EXPECT_EQ(text_of((*object)->data), expected.data);
        expect_starts_as_git(odb, id, expected);

        const auto commit = odb.read_commit(id);
        if (expected.type == "commit") {
            ASSERT_TRUE(commit) << commit.error().message;
            EXPECT_EQ(text_of(commit->data), expected.data);
        } else {
            // The error is an expected outcome here, and ASSERT rather than EXPECT is needed
            // because the next statement takes the error out of the result.
            ASSERT_FALSE(commit);
            EXPECT_EQ(commit.error().message, "Object named " + hex +
                                                  " was supposed to be of kind commit, but was "
                                                  "kind " +
                                                  expected.type + ".");
        }
    }
}

// Takes two paths because git is run in the repository while the database is opened on its object
// directory. It opens a new database per call; a test that wants to see what the caches of an
// earlier round do has to keep its own and call the other overload.
void expect_same_as_git(const fs::path& repo_dir, const fs::path& objects_dir)
{
    const auto odb = ObjectDatabase::open(objects_dir, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;
    expect_same_as_git(*odb, objects_per_git(repo_dir));
}

std::vector<fs::path> files_with_extension(const fs::path& dir, const std::string& extension)
{
    std::vector<fs::path> found;
    std::error_code error;
    // With the error code passed in, a directory that does not exist gives an end iterator and so
    // an empty list. Without it the constructor would throw, and callers that expect no packs
    // could not just test for empty().
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (entry.path().extension() == extension) found.push_back(entry.path());
    // Directory order is unspecified; sorting makes the list the same from run to run.
    std::sort(found.begin(), found.end());
    return found;
}

// Takes the longest chain from the summary lines of verify-pack, such as "chain length = 12: 3
// objects". The prefix is 15 characters long, and stoi() stops at the colon, which gives 12. A
// pack without deltas prints no such line and gives 0.
int longest_delta_chain(GitRepo& repo, const fs::path& index)
{
    std::istringstream out(repo.git({"verify-pack", "-v", index.string()}));
    int longest = 0;
    for (std::string line; std::getline(out, line);)
        if (line.starts_with("chain length = "))
            longest = std::max(longest, std::stoi(line.substr(15)));
    return longest;
}

TEST(ObjectDatabaseGitTest, ReadsLooseObjectsAndTagsOfTags)
{
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    grow_history(repo, 0, 8);
    // The four tags point at a commit, a tag, a tree and a blob in turn, so the type that
    // find_tag() reads is compared for each kind of object a tag can name.
    repo.git({"tag", "-a", "-m", "inner tag", "inner", "HEAD"});
    repo.git({"tag", "-a", "-m", "tag of a tag", "outer", "inner"});
    repo.git({"tag", "-a", "-m", "tag of a tree", "on-tree", "HEAD^{tree}"});
    repo.git({"tag", "-a", "-m", "tag of a blob", "on-blob", "HEAD:growing.txt"});
    // Guards the fixture: had git packed anything, part of the reads would go through a pack and
    // not through loose files.
    ASSERT_TRUE(files_with_extension(repo.git_dir() / "objects" / "pack", ".pack").empty());
    expect_same_as_git(repo.path(), repo.git_dir() / "objects");
}

TEST(ObjectDatabaseGitTest, ReadsDeepOfsDeltaChains)
{
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    grow_history(repo, 0, 80);
    // With -a everything goes into one pack, -d drops what that makes redundant, and -f works out
    // the deltas afresh. The wide window gives git many candidates for a base, which makes chains
    // near the depth limit of 50 likely.
    repo.git({"repack", "-adf", "--depth=50", "--window=250"});
    const auto indexes = files_with_extension(repo.git_dir() / "objects" / "pack", ".idx");
    ASSERT_EQ(indexes.size(), 1u);
    // Checks the fixture and not the database: if git chose short chains, the reads below would
    // pass without having walked a deep one.
    ASSERT_GE(longest_delta_chain(repo, indexes[0]), 30);

    // One database serves both rounds. The overload that takes paths would open another for the
    // second round, and that one would start with nothing cached.
    const auto odb = ObjectDatabase::open(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;
    const auto objects = objects_per_git(repo.path());
    expect_same_as_git(*odb, objects);
    // Again, now that the delta-base cache holds bases of the first round.
    expect_same_as_git(*odb, objects);
}

TEST(ObjectDatabaseGitTest, ReadsRefDeltas)
{
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    grow_history(repo, 0, 40);
    // By default git names a delta's base by its offset within the pack. Switching that setting
    // off makes it name the base by object id, which is the REF_DELTA form.
    repo.git(
        {"-c", "repack.useDeltaBaseOffset=false", "repack", "-adf", "--depth=50", "--window=250"});
    const auto indexes = files_with_extension(repo.git_dir() / "objects" / "pack", ".idx");
    ASSERT_EQ(indexes.size(), 1u);

    // The fixture must really hold REF_DELTA entries.
    auto pack = lib_git::Pack::open(indexes[0], lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(pack) << pack.error().message;
    const auto data = pack->data();
    ASSERT_TRUE(data) << data.error().message;
    int ref_deltas = 0;
    for (std::uint32_t i = 0; i < pack->index().count(); ++i) {
        // Reads the header of each entry at the offset the index gives for it, in index order.
        // Nothing is inflated or resolved here; the kind in the header is enough for the count.
        const auto header = lib_git::parse_entry_header(*data, *pack->index().offset_at(i),
                                                        lib_git::HashAlgorithm::Sha1);
        ASSERT_TRUE(header) << header.error().message;
        // The comparison is added as 0 or 1, so the sum is the number of REF_DELTA entries.
        ref_deltas += header->kind == lib_git::PackEntryKind::RefDelta;
    }
    ASSERT_GT(ref_deltas, 10);

    expect_same_as_git(repo.path(), repo.git_dir() / "objects");
}

// The pack re-indexed as a version 1 index, and as a version 2 index whose
// offsets above 64 all go through the table of 8-byte offsets.
class IndexVersionGitTest : public testing::TestWithParam<std::string> {};

TEST_P(IndexVersionGitTest, ReadsThroughTheIndex)
{
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    grow_history(repo, 0, 20);
    repo.git({"repack", "-adf"});
    const auto indexes = files_with_extension(repo.git_dir() / "objects" / "pack", ".idx");
    ASSERT_EQ(indexes.size(), 1u);
    // The new index is written outside the pack directory, so that the pack there has one index at
    // a time and the swap below decides which one the database sees.
    const fs::path rewritten = dir.path() / "rewritten.idx";
    fs::path pack = indexes[0];
    pack.replace_extension(".pack");
    repo.git(
        {"index-pack", "--index-version=" + GetParam(), "-o", rewritten.string(), pack.string()});
    const auto original_size = fs::file_size(indexes[0]);
    // Has to come before the copy: copy_file() without options reports an error when its target
    // already exists.
    fs::remove(indexes[0]);
    fs::copy_file(rewritten, indexes[0]);
    // Shows that the index really changed its form. Per SHA-1 object, version 1 takes 24 bytes and
    // version 2 takes 28, plus 8 bytes of header, so for 60 objects version 1 is 248 bytes
    // smaller; the "2,64" form grows by 8 bytes for each offset moved to the big table.
    ASSERT_NE(fs::file_size(indexes[0]), original_size);

    expect_same_as_git(repo.path(), repo.git_dir() / "objects");
}

INSTANTIATE_TEST_SUITE_P(Versions, IndexVersionGitTest, testing::Values("1", "2,64"));

TEST(ObjectDatabaseGitTest, ReadsSeveralPacksAndLooseObjects)
{
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    grow_history(repo, 0, 6);
    // Without -a, repack puts only the objects not yet packed into a new pack and leaves earlier
    // packs alone. Versions 0 to 5 and 6 to 11 so end up in two packs, while 12 to 17 stay loose.
    repo.git({"repack", "-d"});
    grow_history(repo, 6, 6);
    repo.git({"repack", "-d"});
    grow_history(repo, 12, 6);
    ASSERT_EQ(files_with_extension(repo.git_dir() / "objects" / "pack", ".pack").size(), 2u);
    const std::string counts = repo.git({"count-objects", "-v"});
    // "count:" is git's number of loose objects. If it were 0, the test would no longer cover a
    // mix of packs and loose files.
    ASSERT_EQ(counts.find("count: 0\n"), std::string::npos) << counts;
    expect_same_as_git(repo.path(), repo.git_dir() / "objects");
}

TEST(ObjectDatabaseGitTest, ReadsThroughAlternatesOfAlternates)
{
    TempDir dir;
    GitRepo origin(dir.path() / "origin");
    grow_history(origin, 0, 30);
    origin.git({"repack", "-adf", "--depth=50", "--window=250"});
    // With --shared the clone copies no objects but names the origin's object directory in its
    // alternates file. The leaf is cloned from the middle in the same way, so the origin is two
    // steps away from it.
    test_support::git_in(dir.path(), {"clone", "-q", "--shared", "origin", "middle"});
    GitRepo middle(dir.path() / "middle", {});
    // Continues at version 30, where the origin stopped, and the leaf continues at 33. Since
    // earlier edits are replayed, the file grows as though one repository had made all 36
    // versions.
    grow_history(middle, 30, 3);
    test_support::git_in(dir.path(), {"clone", "-q", "--shared", "middle", "leaf"});
    GitRepo leaf(dir.path() / "leaf", {});
    grow_history(leaf, 33, 3);

    // The leaf holds only its own new objects; the rest come from the two
    // stores behind it.
    const fs::path objects = leaf.git_dir() / "objects";
    ASSERT_TRUE(files_with_extension(objects / "pack", ".pack").empty());
    const auto git_objects = objects_per_git(leaf.path());
    // Each of the 36 versions adds a blob, a root tree and a commit, 108 objects before the notes
    // are counted. The leaf's own three versions add 11, so a count above 100 shows that git
    // itself reads through both alternates.
    ASSERT_GT(git_objects.size(), 100u);
    expect_same_as_git(leaf.path(), objects);
}

TEST(ObjectDatabaseGitTest, FindsAPackWrittenAfterTheFirstLookup)
{
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    const std::string first = repo.commit("first");
    const auto odb = ObjectDatabase::open(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;
    // This read has to succeed before the second commit is made: what the database has learnt of
    // the packs by now cannot include the one written below.
    ASSERT_TRUE(odb->read_commit(id_of(first)));

    const std::string second = repo.commit("second");
    repo.git({"repack", "-d"});
    // The repack removed the loose file, so the read that follows can find the commit only in the
    // new pack.
    ASSERT_FALSE(fs::exists(lib_git::loose_object_path(repo.git_dir() / "objects", id_of(second))));
    const auto commit = odb->read_commit(id_of(second));
    ASSERT_TRUE(commit) << commit.error().message;
    // The commit's headers end at a blank line and the message follows it, so the search matches
    // the message and not some header that holds the word.
    EXPECT_NE(text_of(commit->data).find("\n\nsecond"), std::string::npos);
}

// What a lookup of a commit gave: "commit", "missing", or "! <error>".
template <class Found> std::string outcome_of(const lib_git::Result<std::optional<Found>>& found)
{
    // Works for whatever a lookup finds, as long as it has a `type`: whole objects, starts of
    // objects and headers alike. The error is tested first, because a failed result has no
    // optional to look into.
    if (!found) return "! " + found.error().message;
    if (!*found) return "missing";
    return std::string(lib_git::object_type_name((*found)->type));
}

// Every way into the packs, each asked for one commit.
struct CommitReader {
    std::string name;
    // Gives the same words as outcome_of(), so one expected text per case serves all the ways of
    // reading.
    std::function<std::string(const ObjectDatabase&, const ObjectId&)> read;
};

const CommitReader k_commit_readers[] = {
    {"find",
     [](const ObjectDatabase& odb, const ObjectId& id) { return outcome_of(odb.find(id)); }},
    {"find_prefix", [](const ObjectDatabase& odb,
                       const ObjectId& id) { return outcome_of(odb.find_prefix(id, 8)); }},
    {"find_header",
     [](const ObjectDatabase& odb, const ObjectId& id) { return outcome_of(odb.find_header(id)); }},
    {"find_headers",
     [](const ObjectDatabase& odb, const ObjectId& id) {
         // The span covers the one id by its address, so the batch has a single element and its
         // answer is at index 0.
         return outcome_of(odb.find_headers(std::span(&id, 1))[0]);
     }},
    {"read_commits",
     [](const ObjectDatabase& odb, const ObjectId& id) {
         // Stays empty if the callback is not called at all, which matches none of the expected
         // texts and so shows up as a failure.
         std::string outcome;
         odb.read_commits(std::span(&id, 1), [&](lib_git::Result<lib_git::Bytes> commit) {
             // read_commits() reports a missing commit as an error and not as an empty optional,
             // so the two are told apart by the exact message. Any other error keeps its text
             // behind "! ".
             const std::string missing = "An object with id " + id.hex() + " could not be found";
             outcome = commit                              ? "commit"
                       : commit.error().message == missing ? "missing"
                                                           : "! " + commit.error().message;
             return true;
         });
         return outcome;
     }},
};

// git repacks while the database is read: it writes a new pack, then
// removes the one it replaced, whose index our scan has already opened.
TEST(ObjectDatabaseGitTest, PacksRemovedAfterTheScanAreMisses)
{
    struct Case {
        std::string name;
        // Done after the scan, with the pack `old_pack` that holds both commits.
        std::function<void(GitRepo&, const ObjectDatabase&, const ObjectId& second,
                           const fs::path& old_pack)>
            meanwhile;
        std::string expected; // of reading the first commit after that
    };
    // Takes the pack away first and its index after it. The path is copied before the extension is
    // replaced, since replace_extension() changes the path it is called on.
    const auto remove_pack = [](const fs::path& old_pack) {
        fs::remove(old_pack);
        fs::remove(fs::path(old_pack).replace_extension(".idx"));
    };
    const Case cases[] = {
        {"replaced by a repack",
         [](GitRepo& repo, const ObjectDatabase&, const ObjectId&, const fs::path&) {
             // A third commit changes what the repack has to store, so the new pack gets a name of
             // its own. Were the set of objects the same, the new pack could take the old one's
             // name, and the check that the old file is gone would fail.
             repo.commit("third");
             repo.git({"repack", "-adq"});
         },
         "commit"},
        {"removed for good",
         [&](GitRepo&, const ObjectDatabase&, const ObjectId&, const fs::path& old_pack) {
             // The repack in the test's set-up left no loose copies, so after this no store holds
             // the commits. The lookup has to say "missing", not fail on an index whose pack
             // cannot be opened.
             remove_pack(old_pack);
         },
         "missing"},
        // A mapped pack stays readable however its files change.
        {"removed after it was mapped",
         [&](GitRepo&, const ObjectDatabase& odb, const ObjectId& second,
             const fs::path& old_pack) {
             // Asks for the second commit, so that the pack gets opened while the first one is
             // still unread. The read of the first afterwards then shows that the pack can be
             // used, not that an earlier answer was kept.
             ASSERT_EQ(outcome_of(odb.find(second)), "commit");
             remove_pack(old_pack);
         },
         "commit"},
    };
    for (const Case& c : cases) {
        for (const CommitReader& reader : k_commit_readers) {
            SCOPED_TRACE(c.name + ", " + reader.name);
            // Each pairing needs a repository of its own because `meanwhile` changes or destroys
            // the packs: three cases times five readers make fifteen repositories.
            TempDir dir;
            GitRepo repo(dir.path() / "repo");
            const ObjectId first = id_of(repo.commit("first"));
            const ObjectId second = id_of(repo.commit("second"));
            repo.git({"repack", "-adq"});
            const auto packs = files_with_extension(repo.git_dir() / "objects" / "pack", ".pack");
            ASSERT_EQ(packs.size(), 1u);
            const auto odb =
                ObjectDatabase::open(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1);
            ASSERT_TRUE(odb) << odb.error().message;
            // Asking for the count makes the database open the index before `meanwhile` runs.
            // Without it the first lookup would scan a directory that has already changed, and
            // there would be no outdated index to recover from.
            ASSERT_EQ(odb->pack_index_count(), 1u); // the scan

            c.meanwhile(repo, *odb, second, packs[0]);
            // All three cases must leave the old pack file gone, including the one done by git, or
            // the read below would simply open it.
            ASSERT_FALSE(fs::exists(packs[0]));
            EXPECT_EQ(reader.read(*odb, first), c.expected);
        }
    }
}

TEST(ObjectDatabaseGitTest, NamesMissingObjectsAndWrongKinds)
{
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    grow_history(repo, 0, 1);
    repo.git({"tag", "-a", "-m", "a tag", "v1"});
    const auto odb = ObjectDatabase::open(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;

    const std::string absent = "00000000000000000000000000000000deadbeef";
    // find() and find_header() treat a missing object as a good result with nothing in it, while
    // read() and read_commit() below turn the same id into an error that names it.
    const auto found = odb->find(id_of(absent));
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_FALSE(*found);
    const auto header = odb->find_header(id_of(absent));
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_FALSE(*header);
    for (const auto& result : {odb->read(id_of(absent)), odb->read_commit(id_of(absent))}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "An object with id " + absent + " could not be found");
    }

    const std::pair<std::string, std::string> wrong_kinds[] = {
        {"HEAD^{tree}", "tree"}, {"HEAD:growing.txt", "blob"}, {"v1", "tag"}};
    for (const auto& [revision, kind] : wrong_kinds) {
        const std::string hex = repo.rev(revision);
        std::vector<std::uint8_t> buffer;
        // The kind is checked against the object itself and not against how it was named, so a tag
        // is refused as well, even though the commit it points to could have been read.
        const auto read = odb->read_commit_into(id_of(hex), buffer);
        ASSERT_FALSE(read) << revision;
        EXPECT_EQ(read.error().message, "Object named " + hex +
                                            " was supposed to be of kind commit, but was kind " +
                                            kind + ".");
    }
}

// `ids` over and over, each round shifted by one, until `count` ids.
std::vector<ObjectId> repeated(const std::vector<ObjectId>& ids, std::size_t count)
{
    std::vector<ObjectId> list;
    // For three ids a, b, c and a count of 7 this gives a b c, b c a, c. The first round keeps the
    // list's order, so the text at index i still belongs to ids[i]. `ids` must not be empty, since
    // a round that adds nothing would never bring the list up to `count`.
    for (std::size_t round = 0; list.size() < count; ++round)
        for (std::size_t i = 0; i < ids.size() && list.size() < count; ++i)
            list.push_back(ids[(i + round) % ids.size()]);
    return list;
}

// "<type> <size>", "absent" or "error: <message>".
std::string header_text(const lib_git::Result<std::optional<lib_git::ObjectHeader>>& header)
{
    // Errors become text like the answers do, so whole lists can be compared in one EXPECT_EQ and
    // a failure shows which message or size differs.
    if (!header) return "error: " + header.error().message;
    if (!*header) return "absent";
    return std::string(lib_git::object_type_name((*header)->type)) + " " +
           std::to_string((*header)->size);
}

// The lone lookups come first and set the expectation; the batch must then match them position by
// position, with errors compared by their messages and a missing object as "absent".
void expect_headers_as_one_by_one(const ObjectDatabase& odb, const std::vector<ObjectId>& ids)
{
    std::vector<std::string> expected;
    for (const ObjectId& id : ids) expected.push_back(header_text(odb.find_header(id)));
    std::vector<std::string> batch;
    for (const auto& header : odb.find_headers(ids)) batch.push_back(header_text(header));
    EXPECT_EQ(batch, expected);
}

// Reading a list of commits at once gives, in the list's order, exactly
// what reading them one by one gives: packed and loose commits, an id listed
// twice, a missing id and objects of other kinds among them; and it stops
// when asked to.
TEST(ObjectDatabaseGitTest, ReadsAListOfCommitsAsOneByOne)
{
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    grow_history(repo, 0, 8);
    repo.git({"repack", "-d"});
    grow_history(repo, 8, 3);
    repo.git({"tag", "-a", "-m", "a tag", "v1"});
    const auto odb = ObjectDatabase::open(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;

    std::vector<ObjectId> ids;
    // Oldest first, so the indexes follow the versions: ids[0] to ids[7] were packed by the
    // repack, and ids[8] to ids[10] were committed after it and are still loose.
    std::istringstream listing(repo.git({"rev-list", "--reverse", "HEAD"}));
    for (std::string line; std::getline(listing, line);) ids.push_back(id_of(line));
    ASSERT_EQ(ids.size(), 11u);
    ids.insert(ids.begin() + 3, ids[9]); // a loose commit, listed twice
    // Put in the middle, between ids that exist, so that a batch which skipped a missing id would
    // shift all later answers and fail the comparison.
    ids.insert(ids.begin() + 5, id_of("00000000000000000000000000000000deadbeef"));
    ids.push_back(id_of(repo.rev("HEAD^{tree}")));
    ids.push_back(id_of(repo.rev("v1")));
    ids.push_back(ids[0]);

    // "<data>" or "error: <message>" per id, read one by one and as a
    // batch; the two must agree. Long lists are put in order before they
    // are looked up.
    const auto expect_as_one_by_one = [&](const std::vector<ObjectId>& list) {
        std::vector<std::string> expected;
        for (const ObjectId& id : list) {
            // A new buffer for each id, so that nothing left from the commit before can pass for
            // this one's data.
            std::vector<std::uint8_t> buffer;
            const auto read = odb->read_commit_into(id, buffer);
            expected.push_back(read ? text_of(buffer) : "error: " + read.error().message);
        }
        std::vector<std::string> batch;
        // The bytes are copied into a string within the callback, so the comparison afterwards
        // does not depend on how long the object handed in stays valid.
        odb->read_commits(list, [&](lib_git::Result<lib_git::Bytes> object) {
            batch.push_back(object ? std::string(object->begin(), object->end())
                                   : "error: " + object.error().message);
            return true;
        });
        EXPECT_EQ(batch, expected);
        return expected;
    };
    const std::vector<std::string> expected = expect_as_one_by_one(ids);
    // The sixteen ids repeated up to 5000, shifted each round, so the same id turns up at many
    // places in the list and each of them needs its own answer.
    expect_as_one_by_one(repeated(ids, 5000));
    // Ties the positions to what they should hold, since two equally wrong lists would still
    // agree: index 5 is the absent id, and of the sixteen entries the one before the last, index
    // 14, is the tag.
    EXPECT_NE(expected[5].find("could not be found"), std::string::npos);
    EXPECT_NE(expected[ids.size() - 2].find("kind tag"), std::string::npos);

    std::size_t visits = 0;
    // Returns true on visits 1 to 3 and false on the fourth, so four calls are made and the twelve
    // ids behind them are not visited.
    odb->read_commits(ids, [&](lib_git::Result<lib_git::Bytes>) { return ++visits < 4; });
    EXPECT_EQ(visits, 4u);
}

// The headers of a list of objects, read at once, are what reading them
// one by one gives, in the list's order: every object of a history of
// several packs and loose objects, in reverse, with ids listed twice and
// ids no store holds; as it is, and repeated into a long list.
TEST(ObjectDatabaseGitTest, ReadsAListOfHeadersAsOneByOne)
{
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    grow_history(repo, 0, 6);
    // Made before the first repack, so the tag is packed together with versions 0 to 5. The next
    // repack packs versions 6 to 11, and 12 to 14 stay loose.
    repo.git({"tag", "-a", "-m", "a tag", "v1"});
    repo.git({"repack", "-d"});
    grow_history(repo, 6, 6);
    repo.git({"repack", "-d"});
    grow_history(repo, 12, 3);
    const auto odb = ObjectDatabase::open(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;

    std::vector<ObjectId> ids;
    for (const auto& [hex, object] : objects_per_git(repo.path())) ids.push_back(id_of(hex));
    ASSERT_GT(ids.size(), 40u);
    // The map lists ids in rising order, so after this they fall. Answers handed back in sorted
    // order instead of the list's order would then land at the wrong places.
    std::reverse(ids.begin(), ids.end());
    ids.push_back(ids[3]);
    ids.insert(ids.begin() + 5, id_of("00000000000000000000000000000000deadbeef"));
    ids.push_back(id_of("ffffffffffffffffffffffffffffffffffffffff"));
    ids.push_back(ids[0]);
    expect_headers_as_one_by_one(*odb, ids);
    // Long lists are put in order before they are looked up; short ones
    // are not.
    expect_headers_as_one_by_one(*odb, repeated(ids, 5000));
    std::vector<std::string> expected;
    for (const ObjectId& id : ids) expected.push_back(header_text(odb->find_header(id)));
    // The two made-up ids, one near each end of the id range, are the ones no store holds. This
    // also keeps the comparisons above from passing with everything absent.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "absent"), 2);
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(),
                            [](const std::string& t) { return t.starts_with("tag "); }),
              1);
}

// "<type>", "absent" or "error: <message>".
std::string type_text(const lib_git::Result<std::optional<ObjectType>>& type)
{
    // The same layers as header_text(): first the error, then the empty optional, then the type,
    // which is why the last line dereferences twice.
    if (!type) return "error: " + type.error().message;
    if (!*type) return "absent";
    return std::string(lib_git::object_type_name(**type));
}

std::vector<std::string> types_of(const ObjectDatabase& odb, const std::vector<ObjectId>& ids,
                                  const std::function<bool(const ObjectId&)>& known_commit)
{
    // The answers are asked for by position in `ids`. An empty function as `known_commit` stands
    // for a caller who knows of no commits, so the types then have to come from the objects.
    const lib_git::ObjectTypes types = odb.find_types(ids, known_commit);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < ids.size(); ++i) texts.push_back(type_text(types.at(i)));
    return texts;
}

// The types of a batch are its headers' types. An id the caller knows for a
// commit is taken for one once a pack index holds it, even a tree or a blob,
// which shows its entry was not read; absent and loose objects are still
// looked up whole. A batch of any size asks.
TEST(ObjectDatabaseGitTest, FindsTypesTakingKnownCommitsUnread)
{
    TempDir dir;
    GitRepo repo(dir.path() / "repo");
    grow_history(repo, 0, 6);
    repo.git({"repack", "-d"});
    grow_history(repo, 6, 3);
    const fs::path objects = repo.git_dir() / "objects";
    const auto odb = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;

    std::vector<ObjectId> ids;
    for (const auto& [hex, object] : objects_per_git(repo.path())) ids.push_back(id_of(hex));
    ids.push_back(id_of("00000000000000000000000000000000deadbeef"));
    std::vector<std::string> as_headers;
    std::vector<std::string> known_unread;
    for (const ObjectId& id : ids) {
        const auto header = odb->find_header(id);
        ASSERT_TRUE(header) << header.error().message;
        as_headers.push_back(*header ? std::string(lib_git::object_type_name((*header)->type))
                                     : "absent");
        // An object that exists but has no loose file must be in a pack. That holds here because
        // `repack -d` deleted the loose copies of what it packed.
        const bool packed = *header && !fs::exists(lib_git::loose_object_path(objects, id));
        // The expectation when the caller claims to know everything for a commit: packed objects
        // take the claim, while loose and absent ones keep their true answer.
        known_unread.push_back(packed ? "commit" : as_headers.back());
    }
    ASSERT_NE(as_headers, known_unread) << "the fixture must have packed trees or blobs";
    ASSERT_NE(std::count(as_headers.begin(), as_headers.end(), "absent"), 0);

    std::size_t asked = 0;
    // Says yes to any id and counts the questions, so the tests can tell that the function was
    // consulted at all.
    const auto everything = [&](const ObjectId&) {
        ++asked;
        return true;
    };
    EXPECT_EQ(types_of(*odb, ids, {}), as_headers);
    EXPECT_EQ(types_of(*odb, ids, everything), known_unread);
    EXPECT_GT(asked, 0u);
    // A batch of one packed tree or blob: its entry is not read either.
    const auto lone = static_cast<std::size_t>(
        std::mismatch(as_headers.begin(), as_headers.end(), known_unread.begin()).first -
        as_headers.begin());
    asked = 0;
    EXPECT_EQ(types_of(*odb, {ids[lone]}, everything), (std::vector{known_unread[lone]}));
    // One id in the batch means one question. A count of 0 would mean that small batches go past
    // the caller's knowledge, more than 1 that the same id was asked about again.
    EXPECT_EQ(asked, 1u);

    // The texts of `long_ids`, each its id's text in `texts`.
    const std::vector<ObjectId> long_ids = repeated(ids, 4096);
    const auto texts_of = [&](const std::vector<std::string>& texts) {
        std::vector<std::string> long_texts;
        for (const ObjectId& id : long_ids) {
            // Finds the id's place in the short list. No id occurs twice there, as they are a
            // map's keys plus one that is absent, so the first match is the right one.
            const auto at = std::find(ids.begin(), ids.end(), id) - ids.begin();
            long_texts.push_back(texts[static_cast<std::size_t>(at)]);
        }
        return long_texts;
    };
    EXPECT_EQ(types_of(*odb, long_ids, {}), texts_of(as_headers));
    EXPECT_EQ(types_of(*odb, long_ids, everything), texts_of(known_unread));
    EXPECT_GT(asked, 0u);
}

TEST(ObjectDatabaseTest, RefusesAMissingObjectDirectory)
{
    TempDir dir;
    // The temporary directory exists, but nothing is created under this name. open() itself has to
    // fail, unlike damage inside an object directory, which shows at the lookup.
    const fs::path missing = dir.path() / "objects";
    const auto odb = ObjectDatabase::open(missing, lib_git::HashAlgorithm::Sha1);
    ASSERT_FALSE(odb);
    EXPECT_EQ(odb.error().message, "'" + missing.string() + "' wasn't a directory");
}

// Hand-made object directories.

using test_support::Entry;
using test_support::make_delta;
using test_support::ofs_delta;
using test_support::plain;
using test_support::ref_delta;

// Offset 4 with length 4 picks out "base", which the delta chains below copy; they also use this
// text's length as the size of their base.
const std::string k_base_text = "the base object, long enough to copy from\n";

std::string blob(std::string_view data)
{
    // Gives the form a loose object has before it is compressed: "abc" becomes "blob 3", a zero
    // byte and "abc", 10 bytes in all. The zero byte is built from a count because a plain literal
    // would end at it.
    return "blob " + std::to_string(data.size()) + std::string(1, '\0') + std::string(data);
}

// Thousands of references may name each of the few commits a fetch left
// loose: each loose object's header is read once per database, damage
// included, whether asked alone or in a batch. Files changed behind the
// database's back show that; a new database sees the change.
TEST(ObjectDatabaseTest, ReadsTheHeaderOfEachLooseObjectOnce)
{
    TempDir dir;
    const fs::path objects = dir.path() / "objects";
    // The ids are picked by hand and are not hashes of the contents. The same id gets a blob here
    // and a tree further down, and both are expected to read, so these tests rely on contents not
    // being checked against the id.
    test_support::install_loose(objects, make_id(0x01), blob("abc"));
    test_support::write_file(lib_git::loose_object_path(objects, make_id(0x02)), "plain text");
    const auto odb = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;
    const std::vector<ObjectId> ids = {make_id(0x01), make_id(0x02)};
    // The list starts with 0x01, 0x02 and then swaps them round by round, 25 times each in 50
    // entries. first[0] and first[1] are therefore the answers for the good and for the damaged
    // file.
    const std::vector<std::string> first = types_of(*odb, repeated(ids, 50), {});
    ASSERT_EQ(first[0], "blob");
    ASSERT_TRUE(first[1].starts_with("error: ")) << first[1];

    const std::string empty_tree = "tree 0" + std::string(1, '\0');
    test_support::install_loose(objects, make_id(0x01), empty_tree);
    test_support::install_loose(objects, make_id(0x02), empty_tree);
    // Both files now hold a valid empty tree, so the old answers can come only from memory. That
    // covers the error too: a damaged file that has been repaired stays an error for this
    // database.
    EXPECT_EQ(types_of(*odb, repeated(ids, 50), {}), first);
    const auto alone = odb->find_header(make_id(0x01));
    ASSERT_TRUE(alone && *alone);
    EXPECT_EQ((*alone)->type, ObjectType::Blob);
    EXPECT_EQ((*alone)->size, 3u);

    const auto fresh = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(fresh) << fresh.error().message;
    EXPECT_EQ(types_of(*fresh, ids, {}), (std::vector<std::string>{"tree", "tree"}));
}

TEST(ObjectDatabaseTest, ResolvesChainsAcrossPacksAndLooseBases)
{
    TempDir dir;
    const fs::path objects = dir.path() / "objects";
    const std::string loose_text = "a loose base\n";
    const std::string commit_text = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                                    "author A <a@example.com> 1 +0000\n"
                                    "committer C <c@example.com> 1 +0000\n\nSubject\n";
    test_support::install_loose(objects, make_id(0x50), blob(loose_text));
    // The numbers given to plain() are the pack format's types: 1 is a commit, 3 a blob and 4 a
    // tag. This commit goes into a pack of its own so that a delta in the other pack has to look
    // for its base beyond its own file.
    test_support::install_pack(objects, "pack-other",
                               test_support::make_pack({plain(make_id(0x60), 1, commit_text)}));
    using test_support::copy_op;
    using test_support::insert_op;
    const std::size_t base_size = k_base_text.size();
    // Each delta states the size of its base and of its result, which the operations must add up
    // to. 0x02 copies "base" and adds "!!!!" for 8 bytes; 0x03 puts "<" before those and ">>>"
    // behind for 12; 0x04 takes 5 bytes from offset 2 of the loose text, "loose".
    test_support::install_pack(
        objects, "pack-main",
        test_support::make_pack({
            plain(make_id(0x01), 3, k_base_text),
            // ofs chain: 0x02 on 0x01, 0x03 on 0x02
            ofs_delta(make_id(0x02), 0,
                      make_delta(base_size, 8, {copy_op(4, 4), insert_op("!!!!")})),
            ofs_delta(make_id(0x03), 1,
                      make_delta(8, 12, {insert_op("<"), copy_op(0, 8), insert_op(">>>")})),
            // ref deltas whose bases are loose, in the other pack, and in
            // this pack after the delta itself
            ref_delta(make_id(0x04), make_id(0x50),
                      make_delta(loose_text.size(), 5, {copy_op(2, 5)})),
            ref_delta(make_id(0x05), make_id(0x60),
                      make_delta(commit_text.size(), commit_text.size() + 5,
                                 {copy_op(0, static_cast<std::uint32_t>(commit_text.size())),
                                  insert_op("Body\n")})),
            ref_delta(make_id(0x06), make_id(0x07),
                      make_delta(3, 6, {copy_op(0, 3), copy_op(0, 3)})),
            plain(make_id(0x07), 4, "tag"),
        }));

    const auto odb = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;
    // The type expected of a delta is that of the object at the end of its chain: 0x05 is a commit
    // because 0x60 is one, and 0x06 a tag because of 0x07. The entries themselves say only that
    // they are deltas.
    const struct {
        ObjectId id;
        ObjectType type;
        std::string data;
    } expected[] = {
        {make_id(0x01), ObjectType::Blob, k_base_text},
        {make_id(0x02), ObjectType::Blob, "base!!!!"},
        {make_id(0x03), ObjectType::Blob, "<base!!!!>>>"},
        {make_id(0x04), ObjectType::Blob, "loose"},
        {make_id(0x05), ObjectType::Commit, commit_text + "Body\n"},
        {make_id(0x06), ObjectType::Tag, "tagtag"},
        {make_id(0x50), ObjectType::Blob, loose_text},
        {make_id(0x60), ObjectType::Commit, commit_text},
    };
    // Twice: the second round meets the bases in the cache.
    for (int round = 0; round < 2; ++round) {
        for (const auto& e : expected) {
            SCOPED_TRACE(e.id.hex());
            const auto header = odb->find_header(e.id);
            ASSERT_TRUE(header) << header.error().message;
            ASSERT_TRUE(*header);
            EXPECT_EQ((*header)->type, e.type);
            // The size is that of the rebuilt object, for example 12 for 0x03, not the length of
            // the delta that its entry stores.
            EXPECT_EQ((*header)->size, e.data.size());
            const auto object = odb->read(e.id);
            ASSERT_TRUE(object) << object.error().message;
            EXPECT_EQ(object->type, e.type);
            EXPECT_EQ(text_of(object->data), e.data);
            // 9 lies past the end of the results of 8, 5 and 6 bytes but within the 12 of 0x03.
            // Asking 0x03 for 3 bytes gives "<ba", which takes an insert and part of a copy from
            // the delta below.
            for (const std::uint64_t size : {0, 3, 9}) {
                const auto start = odb->find_prefix(e.id, size);
                ASSERT_TRUE(start) << start.error().message;
                ASSERT_TRUE(*start);
                EXPECT_EQ((*start)->type, e.type);
                EXPECT_EQ(text_of((*start)->data), e.data.substr(0, size));
            }
        }
    }
    // The buffer starts longer than the commit and full of other bytes, so the read must replace
    // the contents and shrink it; anything left at the end would fail the comparison.
    std::vector<std::uint8_t> buffer(1000, 'x');
    ASSERT_TRUE(odb->read_commit_into(make_id(0x05), buffer));
    EXPECT_EQ(text_of(buffer), commit_text + "Body\n");
}

TEST(ObjectDatabaseTest, PassesOverAnIndexWithoutItsPack)
{
    TempDir dir;
    const fs::path objects = dir.path() / "objects";
    const auto pack = test_support::make_pack({plain(make_id(0x01), 3, "x")});
    // Writes the index alone. The id is listed there but its pack cannot be opened, so the lookup
    // gives "not found" and no error, as for a pack that a repack has taken away.
    test_support::write_file(objects / "pack" / "pack-a.idx", pack.index);
    const auto odb = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;
    const auto found = odb->find(make_id(0x01));
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_FALSE(*found);
}

TEST(ObjectDatabaseTest, ADamagedIndexFailsOnlyLookupsNoHealthyPackAnswers)
{
    TempDir dir;
    const fs::path objects = dir.path() / "objects";
    test_support::install_pack(objects, "pack-good",
                               test_support::make_pack({plain(make_id(0x01), 3, "x")}));
    auto damaged = test_support::make_pack({plain(make_id(0x02), 3, "y")});
    // 100 bytes do not even hold the table of 256 four-byte counts that an index has, so nothing
    // can be learnt from it about which objects the pack holds.
    damaged.index.resize(100);
    test_support::install_pack(objects, "pack-bad", damaged);
    const auto odb = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;

    // The good pack answers, so the damaged index beside it does no harm to this lookup, whichever
    // of the two the database looks into first.
    const auto good = odb->read(make_id(0x01));
    ASSERT_TRUE(good) << good.error().message;
    EXPECT_EQ(text_of(good->data), "x");
    // The object may be in the damaged pack, so "absent" would be a lie.
    const std::string error = "could not read '" + (objects / "pack" / "pack-bad.idx").string() +
                              "': pack index is damaged: file is too small";
    const auto lost = odb->find(make_id(0x02));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().message, error);
    // 0x03 is in neither pack, yet the answer is the same error as for 0x02: from a damaged index
    // the two cases cannot be told apart.
    const auto header = odb->find_header(make_id(0x03));
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().message, error);
}

// A damaged object directory: what `make` builds in it, the id looked up,
// and the error both find() and, unless it reads no further than the
// damage, find_header() give.
struct DamageCase {
    std::string_view name;
    std::function<std::string(const fs::path& objects)> make; // returns the error
    bool header_fails = true;
};

// googletest finds this overload through the argument's type and uses it for messages and test
// listings. Without it, the parameter would be printed as the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

const ObjectId k_wanted = make_id(0x42);

std::string pack_path(const fs::path& objects)
{
    return (objects / "pack" / "pack-x.pack").string();
}

// The pack's entry at offset 12 is the one looked up.
std::string entry_error(const fs::path& objects, const std::string& reason)
{
    // An offset of 12 is that of a pack's first entry, right behind the 4-byte signature, version
    // and object count. Cases whose broken entry comes later build the message from the offsets of
    // the pack they made.
    return "could not read the object at offset 12 of '" + pack_path(objects) + "': " + reason;
}

std::string install(const fs::path& objects, const test_support::Pack& pack)
{
    test_support::install_pack(objects, "pack-x", pack);
    return {};
}

// `raw` is a whole entry, its header included, taken as given, so a case can declare a size or
// type that its data does not bear out. As the pack's sole entry it sits at offset 12, where
// entry_error() puts it.
std::string raw_entry_case(const fs::path& objects, std::string raw, const std::string& reason)
{
    install(objects, test_support::make_pack({test_support::raw_entry(k_wanted, std::move(raw))}));
    return entry_error(objects, reason);
}

std::string loose_case(const fs::path& objects, const std::string& file_bytes,
                       const std::string& reason)
{
    const fs::path path = lib_git::loose_object_path(objects, k_wanted);
    test_support::write_file(path, file_bytes);
    return "could not read '" + path.string() + "': " + reason;
}

class DamagedObjectDatabaseTest : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedObjectDatabaseTest, GivesAnErrorValue)
{
    TempDir dir;
    const fs::path objects = dir.path() / "objects";
    fs::create_directories(objects);
    // The damage is in place before the database is opened. open() must still succeed, since
    // damage is reported by the lookups it affects and not by opening.
    const std::string error = GetParam().make(objects);
    const auto odb = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;

    const auto found = odb->find(k_wanted);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, error);
    // Alone and in a batch, beside an id no store holds, which gives the
    // same in the batch as alone (a damaged index fails it too).
    const std::vector<ObjectId> batch_ids = {make_id(0x07), k_wanted};
    const auto batch = odb->find_headers(batch_ids);
    ASSERT_EQ(batch.size(), 2u);
    const auto absent = odb->find_header(make_id(0x07));
    // If the damage is in an index, the absence of 0x07 cannot be shown either and both calls
    // fail; in the other cases both find nothing. Comparing the two calls covers both without the
    // case having to say which applies.
    ASSERT_EQ(batch[0].has_value(), absent.has_value());
    if (absent)
        EXPECT_FALSE(*batch[0]);
    else
        EXPECT_EQ(batch[0].error().message, absent.error().message);
    for (const auto& header : {odb->find_header(k_wanted), batch[1]}) {
        // For damage in an entry's data the header can still be answered from the entry's first
        // bytes, so it must succeed. Where the type itself cannot be worked out, it must fail with
        // the same message as find().
        if (GetParam().header_fails) {
            ASSERT_FALSE(header);
            EXPECT_EQ(header.error().message, error);
        } else {
            EXPECT_TRUE(header) << header.error().message;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    PackFiles, DamagedObjectDatabaseTest,
    testing::Values(
        DamageCase{"index_truncated",
                   [](const fs::path& objects) {
                       auto pack = test_support::make_pack({plain(k_wanted, 3, "x")});
                       // Cutting only 10 bytes leaves the object count readable, so the message is
                       // about the size that count calls for. A cut down to 100 bytes gives the
                       // plain "file is too small" instead.
                       pack.index.resize(pack.index.size() - 10);
                       install(objects, pack);
                       return "could not read '" + (objects / "pack" / "pack-x.idx").string() +
                              "': pack index is damaged: file is too small for its object count";
                   }},
        DamageCase{"pack_truncated",
                   [](const fs::path& objects) {
                       auto pack = test_support::make_pack({plain(k_wanted, 3, "x")});
                       // 20 bytes are fewer than the 12 of the header plus the 20 of the SHA-1
                       // trailer that even a pack without objects has.
                       pack.pack.resize(20);
                       install(objects, pack);
                       return "could not read '" + pack_path(objects) + "': pack file is too small";
                   }},
        DamageCase{"pack_count_differs",
                   [](const fs::path& objects) {
                       auto pack = test_support::make_pack({plain(k_wanted, 3, "x")});
                       // Bytes 8 to 11 of a pack hold its object count, big-endian. The count goes
                       // from 1 to 2 while the trailer is left alone, so the trailer still matches
                       // the index and the count is the one difference between them.
                       pack.pack.replace(8, 4, test_support::be32(2));
                       install(objects, pack);
                       return "could not read '" + pack_path(objects) +
                              "': pack file's object count differs from its index";
                   }},
        DamageCase{"pack_checksum_differs",
                   [](const fs::path& objects) {
                       auto pack = test_support::make_pack({plain(k_wanted, 3, "x")});
                       // Changes one bit in the last byte of the trailer, which the index keeps a
                       // copy of. The entries stay as they were.
                       pack.pack.back() ^= 1;
                       install(objects, pack);
                       return "could not read '" + pack_path(objects) +
                              "': pack file's checksum differs from its index";
                   }},
        DamageCase{"offset_past_pack_end",
                   [](const fs::path& objects) {
                       // The first entry is always below 2^31, so only a
                       // second one can have an 8-byte offset.
                       auto pack = test_support::make_pack(
                           {plain(make_id(0x01), 3, "x"), plain(k_wanted, 3, "y")});
                       // 1 << 40 is the 1099511627776 in the expected message. An offset this
                       // large needs the 8-byte table, which exists only from version 2 of the
                       // index on.
                       pack.index = test_support::make_index(
                           {{make_id(0x01), 12}, {k_wanted, 1ull << 40}}, 2);
                       install(objects, pack);
                       return "could not read the object at offset 1099511627776 of '" +
                              pack_path(objects) +
                              "': pack entry is damaged: offset outside the pack";
                   }},
        DamageCase{"unknown_entry_type", [](const fs::path& objects) {
                       // The pack format reserves type 5, so the header can be decoded but names
                       // no kind of object. find_header() has no type to give and fails as well.
                       return raw_entry_case(objects, test_support::entry_header(5, 1) + "z",
                                             "pack entry is damaged: unknown entry type");
                   }}));

INSTANTIATE_TEST_SUITE_P(
    PackEntries, DamagedObjectDatabaseTest,
    testing::Values(
        DamageCase{"not_zlib",
                   [](const fs::path& objects) {
                       // The entry header is sound and only the bytes after it are damaged, so
                       // find_header() still has its answer.
                       return raw_entry_case(objects,
                                             test_support::entry_header(3, 5) + "not zlib at all",
                                             "object data is not a valid zlib stream");
                   },
                   false},
        // The stream runs into the pack's trailer without ending.
        DamageCase{"stream_does_not_end",
                   [](const fs::path& objects) {
                       const std::string data(300, 'q');
                       return raw_entry_case(objects,
                                             test_support::entry_header(3, data.size()) +
                                                 test_support::zlib_deflate(data).substr(0, 6),
                                             "object data is not a valid zlib stream");
                   },
                   false},
        DamageCase{"declared_size_larger",
                   [](const fs::path& objects) {
                       // The stream is complete but gives 5 bytes where 1000 were declared; the
                       // next case is the reverse, 6 bytes where 2 were declared. The header
                       // repeats the declared size in both, as it does not inflate the data.
                       return raw_entry_case(objects,
                                             test_support::entry_header(3, 1000) +
                                                 test_support::zlib_deflate("short"),
                                             "object data is shorter than its declared size");
                   },
                   false},
        DamageCase{"declared_size_smaller",
                   [](const fs::path& objects) {
                       return raw_entry_case(objects,
                                             test_support::entry_header(3, 2) +
                                                 test_support::zlib_deflate("longer"),
                                             "object data is longer than its declared size");
                   },
                   false},
        // Past the size inflated in one call: the buffer grows only as data
        // arrives, and the stream is found short.
        DamageCase{"declared_size_large_and_false",
                   [](const fs::path& objects) {
                       return raw_entry_case(objects,
                                             test_support::entry_header(3, 500u << 20) +
                                                 test_support::zlib_deflate("short"),
                                             "object data is shorter than its declared size");
                   },
                   false},
        DamageCase{"large_stream_does_not_end",
                   [](const fs::path& objects) {
                       // Deflate shrinks data by at most about 1032 to 1, so 40 MiB takes some 40
                       // KB even for a single repeated letter. The first 2000 bytes are therefore
                       // a real cut and not the whole stream.
                       const std::string data(40u << 20, 'q');
                       return raw_entry_case(objects,
                                             test_support::entry_header(3, data.size()) +
                                                 test_support::zlib_deflate(data).substr(0, 2000),
                                             "object data ends inside its zlib stream");
                   },
                   false},
        DamageCase{"declared_size_beyond_limit",
                   [](const fs::path& objects) {
                       // 1 << 40 is one tebibyte. The limit is one on reading an object's data;
                       // the header still reports the size as declared.
                       return raw_entry_case(objects,
                                             test_support::entry_header(3, 1ull << 40) +
                                                 test_support::zlib_deflate("x"),
                                             "object is too large");
                   },
                   false}));

INSTANTIATE_TEST_SUITE_P(
    Deltas, DamagedObjectDatabaseTest,
    testing::Values(
        DamageCase{
            "copy_outside_base",
            [](const fs::path& objects) {
                // The result size of 50 agrees with the one copy of 50 bytes, so the sole fault in
                // this delta is the range: the base has 3 bytes.
                const auto pack = test_support::make_pack(
                    {plain(make_id(0x01), 3, "abc"),
                     ofs_delta(k_wanted, 0, make_delta(3, 50, {test_support::copy_op(0, 50)}))});
                install(objects, pack);
                // Where the second entry starts depends on how far the first one was compressed,
                // so the offset is taken from the pack that was built.
                return "could not read the object at offset " + std::to_string(pack.offsets[1]) +
                       " of '" + pack_path(objects) + "': delta copies from outside its base";
            },
            false},
        DamageCase{"ref_delta_loop",
                   [](const fs::path& objects) {
                       // 0x42 is a delta on 0x43 and 0x43 one on 0x42. find_header() fails as
                       // well, because the type is known only at the end of the chain and this
                       // chain has none. A missing base, as in the next case, has the same effect.
                       const std::string delta = make_delta(1, 1, {test_support::insert_op("a")});
                       install(objects, test_support::make_pack(
                                            {ref_delta(k_wanted, make_id(0x43), delta),
                                             ref_delta(make_id(0x43), k_wanted, delta)}));
                       return entry_error(objects, "delta chain is too long or loops");
                   }},
        DamageCase{"ref_delta_base_missing", [](const fs::path& objects) {
                       install(objects, test_support::make_pack({ref_delta(
                                            k_wanted, make_id(0x99),
                                            make_delta(1, 1, {test_support::insert_op("a")}))}));
                       return entry_error(objects,
                                          "delta base " + make_id(0x99).hex() + " is missing");
                   }}));

INSTANTIATE_TEST_SUITE_P(
    LooseObjects, DamagedObjectDatabaseTest,
    testing::Values(
        DamageCase{"header_claims_more",
                   [](const fs::path& objects) {
                       // The length is passed along because a plain literal would end at its zero
                       // byte: 7 characters, the zero byte and 3 of data make 11. The header is
                       // whole, so find_header() still answers with the claimed size.
                       return loose_case(
                           objects, test_support::zlib_deflate(std::string("blob 10\0abc", 11)),
                           "object data is shorter than its declared size");
                   },
                   false},
        DamageCase{"header_claims_less",
                   [](const fs::path& objects) {
                       return loose_case(objects,
                                         test_support::zlib_deflate(std::string("blob 1\0abc", 10)),
                                         "object data is longer than its declared size");
                   },
                   false},
        DamageCase{"unknown_type",
                   [](const fs::path& objects) {
                       // The word begins with a valid type name, so a match on the first letters
                       // alone would take it for a blob. Without a type there is no header to
                       // return, and both lookups fail.
                       return loose_case(
                           objects, test_support::zlib_deflate(std::string("blobby 3\0abc", 12)),
                           "loose object header is damaged");
                   }},
        DamageCase{"size_beyond_limit",
                   [](const fs::path& objects) {
                       return loose_case(
                           objects,
                           test_support::zlib_deflate(std::string("blob 99999999999\0abc", 20)),
                           "loose object is too large");
                   },
                   false},
        DamageCase{"data_after_stream",
                   [](const fs::path& objects) {
                       // The stream itself is complete and gives exactly what its header says. The
                       // extra bytes matter only to a read that goes to the end, which
                       // find_header() does not.
                       return loose_case(objects, test_support::zlib_deflate(blob("abc")) + "junk",
                                         "loose object has data after its end");
                   },
                   false},
        DamageCase{"not_zlib", [](const fs::path& objects) {
                       // Here the header fails too, unlike with the same kind of damage in a pack:
                       // a loose object's header lies within the compressed stream, while a pack
                       // entry's stands before it.
                       return loose_case(objects, "plain text",
                                         "object data is not a valid zlib stream");
                   }}));

// The cause chain of an error read through the database: what `make` builds
// returns the messages from the outermost error inwards. Each error that
// names a file or a pack entry keeps the lower-level error as its cause,
// whose own message the outer one ends with.
struct CauseCase {
    std::string_view name;
    std::function<std::vector<std::string>(const fs::path& objects)> make;
};

void PrintTo(const CauseCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<std::string> messages_of(const lib_git::Error& error)
{
    std::vector<std::string> messages{error.message};
    // Follows the chain through plain pointers while `error` keeps owning all the links, so
    // `error` has to outlive the walk. The messages are copied out.
    for (const lib_git::Error* cause = error.cause.get(); cause != nullptr;
         cause = cause->cause.get())
        messages.push_back(cause->message);
    return messages;
}

std::vector<std::string> entry_chain(const fs::path& objects, const std::string& reason)
{
    // For an error in the looked-up entry itself: the outer message with the offset and the pack's
    // path, and beneath it the bare reason, which is also how the outer one ends.
    return {entry_error(objects, reason), reason};
}

class ErrorCauseTest : public testing::TestWithParam<CauseCase> {};

TEST_P(ErrorCauseTest, KeepsTheLowerLevelErrors)
{
    TempDir dir;
    const fs::path objects = dir.path() / "objects";
    fs::create_directories(objects);
    const std::vector<std::string> expected = GetParam().make(objects);
    const auto odb = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;

    const auto found = odb->find(k_wanted);
    ASSERT_FALSE(found);
    // Comparing whole lists fixes the number of levels as well as the texts: an error wrapped once
    // too often or stripped of its cause fails here even if its outer message is right.
    EXPECT_EQ(messages_of(found.error()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    PacksAndEntries, ErrorCauseTest,
    testing::Values(
        CauseCase{"damaged_index",
                  [](const fs::path& objects) -> std::vector<std::string> {
                      auto pack = test_support::make_pack({plain(k_wanted, 3, "x")});
                      pack.index.resize(pack.index.size() - 10);
                      install(objects, pack);
                      const std::string reason =
                          "pack index is damaged: file is too small for its object count";
                      return {"could not read '" + (objects / "pack" / "pack-x.idx").string() +
                                  "': " + reason,
                              reason};
                  }},
        CauseCase{"damaged_pack_file",
                  [](const fs::path& objects) -> std::vector<std::string> {
                      auto pack = test_support::make_pack({plain(k_wanted, 3, "x")});
                      pack.pack.back() ^= 1;
                      install(objects, pack);
                      const std::string reason = "pack file's checksum differs from its index";
                      return {"could not read '" + pack_path(objects) + "': " + reason, reason};
                  }},
        CauseCase{"damaged_entry_header",
                  [](const fs::path& objects) {
                      install(objects, test_support::make_pack({test_support::raw_entry(
                                           k_wanted, test_support::entry_header(5, 1) + "z")}));
                      return entry_chain(objects, "pack entry is damaged: unknown entry type");
                  }},
        CauseCase{"damaged_entry_data",
                  [](const fs::path& objects) {
                      install(objects, test_support::make_pack({test_support::raw_entry(
                                           k_wanted,
                                           test_support::entry_header(3, 5) + "not zlib at all")}));
                      return entry_chain(objects, "object data is not a valid zlib stream");
                  }},
        // The damaged delta is the base's, not the object's own entry.
        CauseCase{
            "damaged_delta_inside_the_chain",
            [](const fs::path& objects) -> std::vector<std::string> {
                // The wanted object's own delta is fine; the one below it copies 50 bytes from a
                // base of 3. The message has to name offsets[1], where the damage is, and not
                // offsets[2], which was looked up.
                const auto pack = test_support::make_pack(
                    {plain(make_id(0x01), 3, "abc"),
                     ofs_delta(make_id(0x02), 0, make_delta(3, 50, {test_support::copy_op(0, 50)})),
                     ofs_delta(k_wanted, 1, make_delta(50, 1, {test_support::copy_op(0, 1)}))});
                install(objects, pack);
                const std::string reason = "delta copies from outside its base";
                return {"could not read the object at offset " + std::to_string(pack.offsets[1]) +
                            " of '" + pack_path(objects) + "': " + reason,
                        reason};
            }},
        // A chain's own limits are the outermost object's.
        CauseCase{"delta_chain_loops",
                  [](const fs::path& objects) {
                      const std::string delta = make_delta(1, 1, {test_support::insert_op("a")});
                      install(objects,
                              test_support::make_pack({ref_delta(k_wanted, make_id(0x43), delta),
                                                       ref_delta(make_id(0x43), k_wanted, delta)}));
                      return entry_chain(objects, "delta chain is too long or loops");
                  }},
        // A damaged loose base is the loose file's error, not the entry's.
        CauseCase{"damaged_loose_base",
                  [](const fs::path& objects) -> std::vector<std::string> {
                      // The base exists as a loose file but cannot be read, so this must not be
                      // reported as a missing base. The message names the file to look at and says
                      // nothing of the pack entry that led there.
                      install(objects, test_support::make_pack({ref_delta(
                                           k_wanted, make_id(0x99),
                                           make_delta(1, 1, {test_support::insert_op("a")}))}));
                      const fs::path loose = lib_git::loose_object_path(objects, make_id(0x99));
                      test_support::write_file(loose, "plain text");
                      const std::string reason = "object data is not a valid zlib stream";
                      return {"could not read '" + loose.string() + "': " + reason, reason};
                  }}),
    [](const testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// A chain of three deltas on a 40-byte base, each result 40 bytes: reading
// the outermost rebuilds 120 bytes.
struct RebuildCase {
    // The number of bytes that one lookup may rebuild along a delta chain. Each delta's result
    // counts, not just the last, while the base, which is stored whole, does not.
    std::uint64_t bound;
    bool reads;
};

class RebuildBoundTest : public testing::TestWithParam<RebuildCase> {};

TEST_P(RebuildBoundTest, RefusesAChainThatRebuildsMore)
{
    TempDir dir;
    const fs::path objects = dir.path() / "objects";
    const std::string base(40, 'b');
    // Copies all but the first byte of its base and adds "!", so the size stays 40 and each step
    // leaves a trace: after three deltas 37 b's and "!!!" remain. A skipped or repeated delta
    // would show in that text.
    const std::string delta =
        make_delta(40, 40, {test_support::copy_op(1, 39), test_support::insert_op("!")});
    const auto pack = test_support::make_pack(
        {plain(make_id(0x01), 3, base), ofs_delta(make_id(0x02), 0, delta),
         ofs_delta(make_id(0x03), 1, delta), ofs_delta(make_id(0x04), 2, delta)});
    test_support::install_pack(objects, "pack-x", pack);
    const auto odb = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1, GetParam().bound);
    ASSERT_TRUE(odb) << odb.error().message;

    const auto object = odb->find(make_id(0x04));
    if (GetParam().reads) {
        ASSERT_TRUE(object) << object.error().message;
        EXPECT_EQ(text_of((*object)->data), std::string(37, 'b') + "!!!");
    } else {
        // The entry named is offsets[3], the object asked for, since the limit concerns the chain
        // as a whole and no single delta in it is damaged.
        ASSERT_FALSE(object);
        EXPECT_EQ(object.error().message,
                  "could not read the object at offset " + std::to_string(pack.offsets[3]) +
                      " of '" + pack_path(objects) + "': delta chain rebuilds too much");
    }
    // Its start rebuilds 3 bytes a delta; its header none.
    const auto start = odb->find_prefix(make_id(0x04), 3);
    ASSERT_TRUE(start) << start.error().message;
    EXPECT_EQ(text_of((*start)->data), "bbb");
    const auto header = odb->find_header(make_id(0x04));
    // Answered even under the bound that refuses the object: the size of 40 is stated by the
    // outermost delta, and the type comes from the end of the chain.
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ((*header)->size, 40u);
}

// 119 and 120 lie on either side of the 120 bytes that the chain rebuilds, which shows that a
// chain reaching the bound exactly is still read.
INSTANTIATE_TEST_SUITE_P(Bounds, RebuildBoundTest,
                         testing::Values(RebuildCase{119, false}, RebuildCase{120, true}));

// Tags read through find_tag(), loose: `file` is the loose file's bytes.
struct TagCase {
    std::string_view name;
    std::string file;
    std::string expected; // the target's hex id, or the error; empty when absent
    bool fails = false;
};

void PrintTo(const TagCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string k_target = std::string(40, 'c');

std::string tag_text(const std::string& message)
{
    // The object and type lines come first because those are the two find_tag() reads. Their
    // target is a made-up id that no store holds, so reading a tag must not need the object it
    // points to.
    return "object " + k_target + "\ntype commit\ntag t\ntagger T <t@example.com> 1 +0000\n\n" +
           message;
}

std::string loose_tag(const std::string& text)
{
    // The size counts the tag's text alone, without the header in front of it. The compressed
    // result is the complete loose file, ready to be written or cut short.
    return test_support::zlib_deflate("tag " + std::to_string(text.size()) + std::string(1, '\0') +
                                      text);
}

// A message that does not compress, so that a cut in the stream is a cut
// in the message.
std::string noise(std::size_t size)
{
    // A fixed start value gives the same text on each run, and unsigned arithmetic wraps in a
    // defined way. The first step makes 1103527590, whose upper 16 bits are 16838; modulo 90 that
    // is 8, so the text starts with ')'. The characters run from '!' to 'z', with no spaces or
    // newlines.
    std::string text(size, ' ');
    std::uint32_t state = 1;
    for (char& c : text) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>('!' + (state >> 16) % 90);
    }
    return text;
}

class FindTagTest : public testing::TestWithParam<TagCase> {};

TEST_P(FindTagTest, ReadsTheLinesAtTheStart)
{
    TempDir dir;
    const fs::path objects = dir.path() / "objects";
    fs::create_directories(objects);
    const fs::path path = lib_git::loose_object_path(objects, k_wanted);
    // An empty `file` means that no file is written at all, which is the absent case; an empty
    // file on disk would be damage instead.
    if (!GetParam().file.empty()) test_support::write_file(path, GetParam().file);
    const auto odb = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;

    const auto tag = odb->find_tag(k_wanted);
    if (GetParam().fails) {
        ASSERT_FALSE(tag);
        // The temporary directory's name is not known when the cases are listed, so they write
        // "<path>" and the real path is put in here. Cases without that mark pass through
        // unchanged.
        EXPECT_EQ(tag.error().message,
                  std::regex_replace(GetParam().expected, std::regex("<path>"), path.string()));
    } else if (GetParam().expected.empty()) {
        ASSERT_TRUE(tag) << tag.error().message;
        EXPECT_FALSE(*tag);
    } else {
        ASSERT_TRUE(tag) << tag.error().message;
        ASSERT_TRUE(*tag);
        EXPECT_EQ((*tag)->object.hex(), GetParam().expected);
        EXPECT_EQ((*tag)->type, ObjectType::Commit);
    }
}

// In the last case, 90 different characters carry about 6.5 bits each, so 100000 of them compress
// to some 81000 bytes. Cut at 50000, the stream breaks off deep in the message, long after the two
// lines that are needed.
INSTANTIATE_TEST_SUITE_P(
    Tags, FindTagTest,
    testing::Values(TagCase{"short", loose_tag(tag_text("message\n")), k_target},
                    TagCase{"long_message", loose_tag(tag_text(noise(100000))), k_target},
                    TagCase{"absent", "", ""},
                    // The start does not hold the lines, nor does the whole.
                    TagCase{"lines_not_first", loose_tag("tag t\n" + tag_text("")),
                            "object parsing failed", true},
                    TagCase{"object_line_longer_than_the_start",
                            loose_tag("object " + std::string(300, 'c') + "\ntype commit\n"),
                            "object parsing failed", true},
                    // Read whole for the error it gives.
                    TagCase{"not_zlib", "plain text",
                            "could not read '<path>': object data is not a valid zlib stream",
                            true},
                    // Damage past the lines is not read, so not seen.
                    TagCase{"stream_cut_after_the_lines",
                            loose_tag(tag_text(noise(100000))).substr(0, 50000), k_target}));

TEST(FindTagTest, ReadsEachTagOnceAndKeepsTheAnswer)
{
    TempDir dir;
    const fs::path objects = dir.path() / "objects";
    const fs::path good = lib_git::loose_object_path(objects, make_id(0x01));
    const fs::path damaged = lib_git::loose_object_path(objects, make_id(0x02));
    test_support::write_file(good, loose_tag(tag_text("")));
    test_support::write_file(damaged, "plain text");
    const auto odb = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb) << odb.error().message;
    // These first answers, one good and one an error, are what the database must go on giving.
    // They are taken before the files are overwritten below.
    const auto first_good = odb->find_tag(make_id(0x01));
    const auto first_damaged = odb->find_tag(make_id(0x02));
    ASSERT_TRUE(first_good) << first_good.error().message;
    ASSERT_FALSE(first_damaged);

    // The files change behind the database's back: it does not read them
    // again, while a new database sees the change.
    const std::string other = std::string(40, 'd');
    // Differs from the first tag in both target and type, so an answer that mixed old and new
    // would show. The two lines alone, without a name or tagger, are enough for find_tag(), as the
    // new database below reads them.
    const std::string retargeted = "object " + other + "\ntype tree\n";
    test_support::write_file(good, loose_tag(retargeted));
    test_support::write_file(damaged, loose_tag(retargeted));
    for (int round = 0; round < 2; ++round) {
        const auto again_good = odb->find_tag(make_id(0x01));
        ASSERT_TRUE(again_good) << again_good.error().message;
        ASSERT_TRUE(*again_good);
        EXPECT_EQ((*again_good)->object.hex(), k_target);
        const auto again_damaged = odb->find_tag(make_id(0x02));
        ASSERT_FALSE(again_damaged);
        // A remembered error has to come back word for word, although the file behind it now holds
        // a valid tag.
        EXPECT_EQ(again_damaged.error().message, first_damaged.error().message);
    }
    const auto fresh = ObjectDatabase::open(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(fresh) << fresh.error().message;
    // Both files read well here, the one that was damaged included. This shows that the
    // replacements are valid tags and that the old answers above came from the first database's
    // memory.
    for (const auto& id : {make_id(0x01), make_id(0x02)}) {
        const auto tag = fresh->find_tag(id);
        ASSERT_TRUE(tag) << tag.error().message;
        ASSERT_TRUE(*tag);
        EXPECT_EQ((*tag)->object.hex(), other);
        EXPECT_EQ((*tag)->type, ObjectType::Tree);
    }
}

} // namespace
