// The reference store over real repositories built with git: the merged
// iteration, peeling, and the resolution of HEAD.
#include "harness.hpp"
#include "lib_git/odb.hpp"
#include "lib_git/quote.hpp"
#include "lib_git/refs.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Forty hex digits make this a well-formed SHA-1 id, so it parses wherever an id is expected and a
// test fails only when the object is looked up.
const std::string k_missing_id = "1234567890123456789012345678901234567890";

using Items = std::vector<std::string>;

// Gtest builds a new fixture for each test, so every test starts from its own temporary directory
// and repository and may damage refs, HEAD or permissions without affecting the next one.
class RefsTest : public ::testing::Test {
protected:
    // The order of the commits matters: `main` ends at c3, which the HEAD tests expect, while c1
    // and c2 remain reachable as older values to point references at.
    void SetUp() override
    {
        c1 = repo.commit("one");
        c2 = repo.commit("two");
        c3 = repo.commit("three");
        git_dir = repo.git_dir();
    }

    // Each call builds a new store. A test that needs two operations on the same store, such as a
    // snapshot and then a HEAD lookup, has to keep the store in a variable.
    lib_git::RefStore store(std::string namespace_prefix = {}) const
    {
        return lib_git::RefStore(git_dir, git_dir, std::move(namespace_prefix),
                                 lib_git::HashAlgorithm::Sha1);
    }

    // Opened anew on each call, so a test that repacks calls this afterwards. It throws because
    // gtest's ASSERT macros work only in functions returning void; gtest reports the exception as
    // a failure of the test.
    lib_git::ObjectDatabase odb() const
    {
        auto opened =
            lib_git::ObjectDatabase::open(git_dir / "objects", lib_git::HashAlgorithm::Sha1);
        if (!opened) throw std::runtime_error(opened.error().message);
        // The explicit move is needed: `*opened` is a part of a local variable, not the variable
        // itself, so a plain return would ask for a copy.
        return std::move(*opened);
    }

    // Goes through git, which accepts only valid names and ids of existing objects, and leaves a
    // loose file. For states git would refuse to create, use write_ref().
    void update_ref(const std::string& name, const std::string& id)
    {
        repo.git({"update-ref", name, id});
    }

    // Writes the bytes as given, with no check and no added newline, so callers supply the "\n"
    // themselves. `name` is relative to the git directory, which lets the same helper write "HEAD"
    // and "packed-refs".
    void write_ref(const std::string& name, const std::string& content)
    {
        test_support::write_file(git_dir / name, content);
    }

    // Every item of `view` under `prefix`, in iteration order: "<name>
    // <peeled id>", "<name> ! <peel error>", "! <item error>", and "start:
    // <error>" when the iteration cannot start; peeled one by one, or as a
    // batch.
    static Items peeled_items(const lib_git::RefView& view, const std::string& prefix,
                              const lib_git::ObjectDatabase& objects, bool batch)
    {
        // Peel failures keep the name in front of the "!", unlike item errors, which have no
        // reference to name. The expected lists below rely on that difference.
        const auto text = [](const lib_git::Reference& item,
                             const lib_git::Result<lib_git::ObjectId>& id) {
            return item.name + " " + (id ? id->hex() : "! " + id.error().message);
        };
        Items items;
        // Both branches fill `items` through callbacks and yield the same result type, which tells
        // only whether the iteration could start. The batch gets an empty `known` function, so no
        // object is taken for a commit unread.
        const auto iterated =
            batch ? view.for_each_peeled(prefix, objects, {},
                                         [&](const lib_git::Result<lib_git::Reference>& item,
                                             const lib_git::Result<lib_git::ObjectId>* id) {
                                             // The batch passes a null `id` exactly when the item
                                             // itself is an error. A failed peel is a non-null
                                             // `id` holding an error, so `*id` may be read only
                                             // for a good item.
                                             EXPECT_EQ(id == nullptr, !item.has_value());
                                             items.push_back(item ? text(*item, *id)
                                                                  : "! " + item.error().message);
                                         })
                  : view.for_each(prefix, [&](const lib_git::Result<lib_git::Reference>& item) {
                        items.push_back(item ? text(*item, view.peel(*item, objects))
                                             : "! " + item.error().message);
                    });
        // Added after whatever the callbacks pushed, so an expected list holding nothing but a
        // "start:" line also shows that no item was delivered before the failure.
        if (!iterated) items.push_back("start: " + iterated.error().message);
        return items;
    }

    // peeled_items() of a view of `refs`, peeled one by one and as a batch,
    // which must agree.
    Items collect(const lib_git::RefStore& refs, const std::string& prefix = "refs/remotes/") const
    {
        // One object database and one view serve both passes, so the two ways of peeling are
        // compared over the same snapshot.
        const auto objects = odb();
        auto view = refs.open_view();
        // A view that cannot be opened becomes an ordinary line, so tests compare this failure
        // with the same EXPECT_EQ as any other outcome.
        if (!view) return {"view: " + view.error().message};
        const Items items = peeled_items(*view, prefix, objects, false);
        EXPECT_EQ(peeled_items(*view, prefix, objects, true), items) << "peeled as a batch";
        return items;
    }

    // The store and the object database are temporaries that live until the end of this
    // expression; the result is returned by value and does not depend on them.
    lib_git::Result<lib_git::ObjectId> resolve_head() const { return store().resolve_head(odb()); }

    // Declaration order matters: `repo` is created inside `tmp`, so `tmp` has to be constructed
    // first and, as members are destroyed in reverse, goes last.
    test_support::TempDir tmp;
    test_support::GitRepo repo{tmp.path() / "repo"};
    std::filesystem::path git_dir;
    std::string c1, c2, c3;
};

// "refs/remotes-backup/x" checks that the prefix is matched with its final slash: the name begins
// with "refs/remotes" but not with "refs/remotes/". The tag and the branch lie outside the prefix
// as well.
TEST_F(RefsTest, MergesLooseAndPackedUnderThePrefix)
{
    // Until the packing below these are loose files; `pack-refs --all` moves them into the packed
    // file and deletes the loose copies. "main" at c1 is then a packed entry which the later
    // update overrides with a loose file.
    update_ref("refs/remotes/origin/main", c1);
    update_ref("refs/remotes/origin/packed", c2);
    update_ref("refs/remotes-backup/x", c1);
    update_ref("refs/tags/t", c1);
    repo.git({"pack-refs", "--all"});
    update_ref("refs/remotes/origin/main", c3); // the loose copy must win
    update_ref("refs/remotes/up/loose", c2);
    // Both files hold a valid id, so only their names can keep them out of the list. They are
    // skipped silently, not reported as item errors.
    write_ref("refs/remotes/origin/main.lock", c1 + "\n");
    write_ref("refs/remotes/origin/.hidden", c1 + "\n");

    EXPECT_EQ(collect(store()),
              (Items{"refs/remotes/origin/main " + c3, "refs/remotes/origin/packed " + c2,
                     "refs/remotes/up/loose " + c2}));
    // A prefix need not end at a directory: "p" selects "packed" and leaves out "main" in the same
    // directory.
    EXPECT_EQ(collect(store(), "refs/remotes/origin/p"),
              (Items{"refs/remotes/origin/packed " + c2}));
}

TEST_F(RefsTest, NothingUnderTheRemotesDirectoryYieldsNothing)
{
    // First the directory does not exist, then it exists but holds no files. Neither case may
    // produce a "start:" line.
    EXPECT_EQ(collect(store()), Items{});
    std::filesystem::create_directories(git_dir / "refs/remotes/origin");
    EXPECT_EQ(collect(store()), Items{});
}

// Peeling follows tags until the first object that is not one. "v1-nested" passes through "v1" to
// c1, while "v1-tree" stops at the tree and is not turned into a commit.
TEST_F(RefsTest, PeelsAnnotatedTagsLooseAndPacked)
{
    repo.git({"tag", "-a", "v1", "-m", "tag of a commit", c1});
    repo.git({"tag", "-a", "v1-nested", "-m", "tag of a tag", "v1"});
    repo.git({"tag", "-a", "v1-tree", "-m", "tag of a tree", c1 + "^{tree}"});
    const std::string tree = repo.rev(c1 + "^{tree}");
    update_ref("refs/remotes/t/commit", repo.rev("v1"));
    update_ref("refs/remotes/t/nested", repo.rev("v1-nested"));
    update_ref("refs/remotes/t/tree", repo.rev("v1-tree"));
    const Items expected = {"refs/remotes/t/commit " + c1, "refs/remotes/t/nested " + c1,
                            "refs/remotes/t/tree " + tree};

    EXPECT_EQ(collect(store()), expected) << "loose";
    repo.git({"pack-refs", "--all"});
    // Makes sure git really wrote a peeled line for c1. Without it the second collect() would pass
    // just as well by reading the tag objects, and would say nothing about files with such lines.
    ASSERT_NE(test_support::read_file(git_dir / "packed-refs").find("\n^" + c1 + "\n"),
              std::string::npos);
    EXPECT_EQ(collect(store()), expected) << "packed with peeled lines";
}

// The file is written by hand because git would not record false peeled lines. The names must stay
// in order, since the header declares the file sorted.
TEST_F(RefsTest, PeeledLineIsCheckedAgainstTheObjectStore)
{
    repo.git({"tag", "-a", "v1", "-m", "tag", c2});
    const std::string tag = repo.rev("v1");
    // The peeled lines name a missing object and the tag itself: neither can
    // be the end of the chain, so the tags are read instead.
    write_ref("packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + tag +
                                 " refs/remotes/a/missing-hint\n^" + k_missing_id + "\n" + c1 +
                                 " refs/remotes/a/plain\n^" + c3 + "\n" + tag +
                                 " refs/remotes/a/tag-hint\n^" + tag + "\n");
    // "plain" names the commit c1 directly, so its peeled line with c3 has no bearing: the object
    // is no tag and the answer stays c1. The two tags both lead to c2 in spite of their lines.
    EXPECT_EQ(collect(store()),
              (Items{"refs/remotes/a/missing-hint " + c2, "refs/remotes/a/plain " + c1,
                     "refs/remotes/a/tag-hint " + c2}));
}

// The references themselves are well formed, so they are listed by name and only their peeling
// fails. The loose and the packed one must give the same wording, each with its own name in it.
TEST_F(RefsTest, MissingObjectIsNamedWithTheReference)
{
    write_ref("refs/remotes/origin/gone", k_missing_id + "\n");
    write_ref("packed-refs", k_missing_id + " refs/remotes/origin/packed-gone\n");
    EXPECT_EQ(collect(store()),
              (Items{"refs/remotes/origin/gone ! Object " + k_missing_id +
                         " as referred to by \"refs/remotes/origin/gone\" could not be found",
                     "refs/remotes/origin/packed-gone ! Object " + k_missing_id +
                         " as referred to by \"refs/remotes/origin/packed-gone\" could not be "
                         "found"}));
}

// What the caller knows to be a commit, if a pack holds it, is taken for
// one without its object being read: in the batch of packed references, for
// a loose one and for the target of a symbolic one alike. A tag taken for a
// commit shows that it was not read; an object that is not there is still
// missing.
TEST_F(RefsTest, KnownCommitsAreTakenUnreadWhereverTheReferenceIs)
{
    // The tag and its commit have different ids, which makes the shortcut visible: a result of c1
    // means the tag was read, a result of `tag` means it was not.
    repo.git({"tag", "-a", "v1", "-m", "tag of a commit", c1});
    const std::string tag = repo.rev("v1");
    update_ref("refs/remotes/p/packed", tag);
    repo.git({"pack-refs", "--all"});
    update_ref("refs/remotes/l/loose", tag);
    repo.git({"symbolic-ref", "refs/remotes/s/HEAD", "refs/remotes/p/packed"});
    // Only a packed object is taken unread: its index says it is there.
    repo.git({"repack", "-a", "-d", "-q"});
    // Written after the git commands, so that none of them meets a reference to a missing object.
    // No pack holds this id, so even a `known` that says yes to everything must not make it a
    // commit.
    write_ref("refs/remotes/m/gone", k_missing_id + "\n");

    const auto objects = odb();
    // The store is a temporary and is gone after this line, while the view is used until the end
    // of the test: a view has to stay usable without its store.
    const auto view = store().open_view();
    ASSERT_TRUE(view);
    const auto peel_all = [&](const std::function<bool(const lib_git::ObjectId&)>& known) {
        Items items;
        const auto iterated = view->for_each_peeled(
            "refs/remotes/", objects, known,
            [&](const lib_git::Result<lib_git::Reference>& item,
                const lib_git::Result<lib_git::ObjectId>* id) {
                // The item is dereferenced unchecked because every reference here is well formed.
                // Peeling can fail, for "m/gone", and is reduced to a fixed word because the
                // message is not the subject of this test.
                items.push_back(item->name + " " + (*id ? (*id)->hex() : "! missing"));
            });
        EXPECT_TRUE(iterated);
        return items;
    };
    // The expected list is the same for both runs except for the id of the three references to the
    // tag: c1 when it is peeled, the tag's own id when it is taken unread.
    const auto as_peeled = [&](const std::string& id) {
        return Items{"refs/remotes/l/loose " + id, "refs/remotes/m/gone ! missing",
                     "refs/remotes/p/packed " + id, "refs/remotes/s/HEAD " + id};
    };
    // An empty function knows no commits, so all three tags are read down to c1. The second call
    // claims every id, and the missing object still fails.
    EXPECT_EQ(peel_all({}), as_peeled(c1));
    EXPECT_EQ(peel_all([](const lib_git::ObjectId&) { return true; }), as_peeled(tag));
}

// git lets a symbolic reference point to a name that does not exist yet, so the chain can be built
// from its head: "s0" is written before "s1".
TEST_F(RefsTest, FollowsSymbolicChainsUpToFourSteps)
{
    update_ref("refs/remotes/origin/main", c2);
    repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    // s0 -> s1 -> s2 -> s3 -> s4 -> main: s1 needs four steps, s0 five.
    for (int i = 0; i < 4; ++i)
        repo.git({"symbolic-ref", "refs/remotes/chain/s" + std::to_string(i),
                  "refs/remotes/chain/s" + std::to_string(i + 1)});
    repo.git({"symbolic-ref", "refs/remotes/chain/s4", "refs/remotes/origin/main"});
    // A target that is only packed is found there.
    update_ref("refs/remotes/z/packed", c3);
    // Symbolic references are not packed and remain loose files, while "origin/main" and
    // "z/packed" now exist only in the packed file. Every chain here therefore starts loose and
    // ends in a packed entry.
    repo.git({"pack-refs", "--all"});
    repo.git({"symbolic-ref", "refs/remotes/z/to-packed", "refs/remotes/z/packed"});

    EXPECT_EQ(collect(store()),
              (Items{"refs/remotes/chain/s0 ! Refusing to follow more than 5 levels of indirection",
                     "refs/remotes/chain/s1 " + c2, "refs/remotes/chain/s2 " + c2,
                     "refs/remotes/chain/s3 " + c2, "refs/remotes/chain/s4 " + c2,
                     "refs/remotes/origin/HEAD " + c2, "refs/remotes/origin/main " + c2,
                     "refs/remotes/z/packed " + c3, "refs/remotes/z/to-packed " + c3}));
}

// A broken target and the reference to it are reported differently: "e/broken" is an item error
// because its own content cannot be parsed, while "d/to-broken" is a good reference whose peeling
// fails, with the same text as for a missing target.
TEST_F(RefsTest, BrokenSymbolicReferencesFail)
{
    write_ref("refs/remotes/cycle/a", "ref: refs/remotes/cycle/b\n");
    write_ref("refs/remotes/cycle/b", "ref: refs/remotes/cycle/a\n");
    write_ref("refs/remotes/self/x", "ref: refs/remotes/self/x\n");
    write_ref("refs/remotes/d/HEAD", "ref: refs/remotes/d/gone\n");
    write_ref("refs/remotes/d/to-broken", "ref: refs/remotes/e/broken\n");
    write_ref("refs/remotes/e/broken", "rubbish\n");
    // In a loop of two, each member is reported with its own path, because the path first seen is
    // that of the reference the walk began at: "cycle/a" names a, "cycle/b" names b.
    const auto cycle_text = [&](const std::string& name) {
        return "! Aborting due to reference cycle with first seen path being " +
               lib_git::quoted_form((git_dir / name).string());
    };
    const std::string follow_text = "! Could not follow a single level of a symbolic reference";
    EXPECT_EQ(
        collect(store()),
        (Items{"refs/remotes/cycle/a " + cycle_text("refs/remotes/cycle/a"),
               "refs/remotes/cycle/b " + cycle_text("refs/remotes/cycle/b"),
               "refs/remotes/d/HEAD " + follow_text, "refs/remotes/d/to-broken " + follow_text,
               "! The reference at \"refs/remotes/e/broken\" could not be instantiated",
               "refs/remotes/self/x " + cycle_text("refs/remotes/self/x")}));
}

TEST_F(RefsTest, DamagedPackedLinesAreItemErrors)
{
    write_ref("packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + c1 +
                                 " refs/remotes/origin/main\nnot a reference\n" + c2 +
                                 " refs/remotes/origin/x\n");
    EXPECT_EQ(collect(store()),
              (Items{"! Invalid reference in line 3: \"not a reference\"",
                     "refs/remotes/origin/main " + c1, "refs/remotes/origin/x " + c2}));
}

// A file of many damaged lines shows the first hundred and one line that
// counts the rest, whether it is searched in place or parsed whole.
TEST_F(RefsTest, PastAHundredDamagedLinesTheRestAreCounted)
{
    const std::string header = "# pack-refs with: peeled fully-peeled sorted \n";
    std::string damage;
    for (int i = 0; i < 250; ++i) damage += "damaged " + std::to_string(i) + "\n";
    // The damage sits between two good records, so "origin/b" shows that reading goes on past all
    // 250 bad lines, including those that are only counted.
    const std::string records =
        c1 + " refs/remotes/origin/a\n" + damage + c2 + " refs/remotes/origin/b\n";
    // 250 damaged lines less the 100 shown leaves 150.
    const std::string more = "! 150 more invalid lines in " +
                             lib_git::quoted_form((git_dir / "packed-refs").string()) +
                             " were not shown";
    // Without the header the file makes no promise of being sorted, so the two rounds take the two
    // ways of reading it and must end in the same list.
    for (const bool sorted : {true, false}) {
        SCOPED_TRACE(sorted ? "sorted" : "unsorted");
        // Line numbers count the header, when there is one.
        const int first_damaged = sorted ? 3 : 2;
        write_ref("packed-refs", (sorted ? header : "") + records);
        Items expected;
        for (int i = 0; i < 100; ++i)
            expected.push_back("! Invalid reference in line " + std::to_string(first_damaged + i) +
                               ": \"damaged " + std::to_string(i) + "\"");
        expected.push_back(more);
        expected.push_back("refs/remotes/origin/a " + c1);
        expected.push_back("refs/remotes/origin/b " + c2);
        EXPECT_EQ(collect(store()), expected);
    }
}

TEST_F(RefsTest, ViewFailsOnAPackedFileThatCannotBeUsed)
{
    // A sorted file is searched in place, so a broken order is found when
    // the entries of the prefix are read, as the iteration starts.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"# garbage header\n",
         "view: The header could not be parsed, even though first line started with '#'"},
        {"# pack-refs with: sorted\n" + c1 + " refs/remotes/z\n" + c1 + " refs/remotes/a\n",
         "start: The packed-refs file did not have a header or wasn't sorted and could not be "
         "iterated"},
    };
    // The word before the colon tells when the failure surfaced: "view:" on opening, "start:" when
    // the iteration begins. A bad header belongs to the first and a broken order to the second.
    for (const auto& [content, message] : cases) {
        write_ref("packed-refs", content);
        EXPECT_EQ(collect(store()), Items{message});
    }
    // The regular file has to go first, as a directory cannot be created under a name in use. A
    // directory there exists but cannot be read as a file, and that is an error, whereas an absent
    // packed file is normal.
    std::filesystem::remove(git_dir / "packed-refs");
    std::filesystem::create_directory(git_dir / "packed-refs");
    EXPECT_EQ(collect(store()), Items{"view: The buffer could not be opened or read"});
}

// The namespace is put in front of the prefix collect() passes, so "refs/remotes/" is searched
// below "refs/namespaces/ns/", and the names come out in full. Loose still wins over packed:
// "other" is packed at c3 and loose at c1.
TEST_F(RefsTest, NamespaceSelectsTheReferencesBelowIt)
{
    update_ref("refs/remotes/origin/main", c1);
    update_ref("refs/namespaces/ns/refs/remotes/origin/main", c2);
    update_ref("refs/namespaces/ns/refs/remotes/origin/other", c3);
    repo.git({"pack-refs", "--all"});
    update_ref("refs/namespaces/ns/refs/remotes/origin/other", c1);
    update_ref("refs/namespaces/other/refs/remotes/origin/main", c3);
    EXPECT_EQ(collect(store("refs/namespaces/ns/")),
              (Items{"refs/namespaces/ns/refs/remotes/origin/main " + c2,
                     "refs/namespaces/ns/refs/remotes/origin/other " + c1}));
}

// Runs `probe` where file permissions apply: as the nobody user in a child
// when the tests run as root, which reads everything. Returns what `probe`
// returned, or "(not run)" when the privileges cannot be dropped.
std::string without_privileges(const std::filesystem::path& shared_dir,
                               const std::function<std::string()>& probe)
{
    // An ordinary user is already subject to permissions, so the probe runs in this process.
    if (::geteuid() != 0) return probe();
    // The other user must be able to enter the directory that holds the repository. Without read
    // and search permission for others, the probe would fail here and not at the entry the test
    // has locked.
    std::filesystem::permissions(
        shared_dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
    int fds[2];
    if (::pipe(fds) != 0) return "(not run)";
    // The child works on a copy of the process, so nothing the probe changes in memory reaches the
    // parent; only the text sent through the pipe comes back.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string result = "(not run)";
        // The group is dropped first: once the user id is no longer root, the process may not
        // change its group any more. If either call fails, the probe is not run and the default
        // text is sent.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) result = probe();
        // The child leaves through _exit, which runs no destructors and no exit handlers, so it
        // neither deletes the temporary directory the parent still uses nor carries on with the
        // remaining tests.
        const ssize_t written = ::write(fds[1], result.data(), result.size());
        ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[4096];
    // The parent has closed its writing end, so read() returns 0 once the child is done. Reading
    // comes before waiting: a child with more output than the pipe holds would block in write()
    // and never exit.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

// The pipe carries plain bytes, so the list is flattened to one string, with a newline after each
// item to keep the boundaries visible in the comparison.
std::string joined(const Items& items)
{
    std::string text;
    for (const auto& item : items) text += item + "\n";
    return text;
}

TEST_F(RefsTest, UnreadableDirectoriesAndFiles)
{
    update_ref("refs/remotes/origin/main", c1);
    update_ref("refs/remotes/locked/x", c2);
    update_ref("refs/remotes/secret", c3);
    // Removing all permissions also shuts out the owner, so this works whether the tests run as an
    // ordinary user or the probe runs as another one.
    std::filesystem::permissions(git_dir / "refs/remotes/locked", std::filesystem::perms::none);
    std::filesystem::permissions(git_dir / "refs/remotes/secret", std::filesystem::perms::none);
    std::filesystem::permissions(repo.path(), std::filesystem::perms::all);
    const auto below = without_privileges(tmp.path(), [&] { return joined(collect(store())); });
    if (below == "(not run)") GTEST_SKIP() << "cannot drop privileges";
    // Each failure takes the place of its entry in name order, "locked" before "origin" before
    // "secret", and does not stop the others. The directory gives a single error, not one for each
    // reference in it.
    EXPECT_EQ(below,
              joined({"! The file system could not be traversed", "refs/remotes/origin/main " + c1,
                      "! The ref file " +
                          lib_git::quoted_form((git_dir / "refs/remotes/secret").string()) +
                          " could not be read in full"}));

    // Now the directory the iteration starts from is closed. Nothing can be listed at all, so this
    // is a failure to start and not an item error.
    std::filesystem::permissions(git_dir / "refs/remotes", std::filesystem::perms::none);
    const auto top = without_privileges(tmp.path(), [&] { return joined(collect(store())); });
    EXPECT_EQ(top, joined({"start: Permission denied (os error 13)"}));
}

// git packs or deletes references while they are read: between the listing
// of the loose names and the reading of their files. Each case has its own
// remote, read by both ways of iterating, each with a store of its own.
TEST_F(RefsTest, LooseReferencesGoneWhenReadAreLookedUpAgain)
{
    // `before` sets up the references, `meanwhile` is what git does during the iteration, and
    // `expected` is the result. All take the remote's name, as each run uses a new one.
    struct Case {
        std::string name;
        std::function<void(const std::string& remote)> before;
        std::function<void(const std::string& remote)> meanwhile;
        std::function<Items(const std::string& remote)> expected;
    };
    const auto pack_refs = [&](const std::string&) { repo.git({"pack-refs", "--all"}); };
    const Case cases[] = {
        {"packed", [&](const std::string& remote) { update_ref(remote + "main", c1); }, pack_refs,
         [&](const std::string& remote) { return Items{remote + "main " + c1}; }},
        {"packed over a stale packed entry",
         [&](const std::string& remote) {
             // Leaves c1 in the packed file and c2 in the loose one. When the loose file is gone
             // on reading, falling back to the packed entry as the snapshot has it would give the
             // outdated c1.
             update_ref(remote + "main", c1);
             repo.git({"pack-refs", "--all"});
             update_ref(remote + "main", c2);
         },
         pack_refs, [&](const std::string& remote) { return Items{remote + "main " + c2}; }},
        {"deleted over a stale packed entry",
         [&](const std::string& remote) {
             update_ref(remote + "main", c1);
             repo.git({"pack-refs", "--all"});
             update_ref(remote + "main", c2);
         },
         [&](const std::string& remote) {
             // Deletes the loose file and the packed entry together. The snapshot still has the
             // packed c1, which must not bring the reference back: the expected list is empty.
             repo.git({"update-ref", "-d", remote + "main"});
         },
         [&](const std::string&) { return Items{}; }},
        {"target of a symbolic reference packed",
         [&](const std::string& remote) {
             update_ref(remote + "main", c3);
             repo.git({"symbolic-ref", remote + "HEAD", remote + "main"});
         },
         pack_refs,
         [&](const std::string& remote) {
             return Items{remote + "HEAD " + c3, remote + "main " + c3};
         }},
    };
    const auto objects = odb();
    int remotes = 0;
    for (const Case& c : cases) {
        for (const bool batch : {false, true}) {
            SCOPED_TRACE(c.name + (batch ? ", as a batch" : ", one by one"));
            // Four cases in two modes use the remotes r1 to r8. A new name each time keeps entries
            // packed by an earlier run out of the prefix being read.
            const std::string remote = "refs/remotes/r" + std::to_string(++remotes) + "/";
            c.before(remote);
            bool done = false;
            const lib_git::RefStore refs(git_dir, git_dir, {}, lib_git::HashAlgorithm::Sha1,
                                         lib_git::RefStorage::Files,
                                         lib_git::RefReadHooks{.after_loose_listing = [&] {
                                             // The hook may be called more than once, so the flag
                                             // lets only the first call run git. It is set before
                                             // `meanwhile` starts.
                                             if (!std::exchange(done, true)) c.meanwhile(remote);
                                         }});
            // The snapshot is taken here, before the hook fires; the loose names are listed later,
            // inside peeled_items(), which is where `meanwhile` gets its turn.
            const auto view = refs.open_view();
            ASSERT_TRUE(view) << view.error().message;
            const Items items = peeled_items(*view, remote, objects, batch);
            // Proves that the interruption took place. Without this check, a hook that never fired
            // could go unnoticed where the undisturbed result is the same, as in the first case.
            EXPECT_TRUE(done);
            EXPECT_EQ(items, c.expected(remote));
        }
    }
}

// git packs references after the snapshot is taken and before the loose
// names are listed: a packed name that neither holds is listed as the file
// now has it; every other entry keeps its value from the snapshot.
TEST_F(RefsTest, ReferencesPackedBeforeTheirListingAreListed)
{
    const std::string remote = "refs/remotes/late/";
    const auto objects = odb();
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "as a batch" : "one by one");
        // The snapshot: `kept` packed at c1, `moved` a loose file only.
        repo.git({"update-ref", "-d", remote + "moved"});
        // The second round starts from what the first left, "kept" at c3 and both names packed.
        // "moved" has been deleted and "kept" goes back to c1. Packing must come before "moved" is
        // created, or it would be in the snapshot.
        update_ref(remote + "kept", c1);
        repo.git({"pack-refs", "--all"});
        update_ref(remote + "moved", c2);
        const auto refs = store();
        const auto view = refs.open_view();
        ASSERT_TRUE(view) << view.error().message;
        // Then both packed, `kept` at c3.
        update_ref(remote + "kept", c3);
        repo.git({"pack-refs", "--all"});
        // With the loose file gone, "moved" can only be found by reading the packed file again.
        ASSERT_FALSE(std::filesystem::exists(git_dir / remote / "moved"));

        // "kept" is c1 although the file now says c3: the second reading adds names the snapshot
        // lacks but does not replace the values it has.
        EXPECT_EQ(peeled_items(*view, remote, objects, batch),
                  (Items{remote + "kept " + c1, remote + "moved " + c2}));
    }
}

// The packed-references file vanishes just as it is read: a file gone by
// then reads as no file, never as one that cannot be read.
TEST_F(RefsTest, PackedFileGoneWhenReadReadsAsMissing)
{
    const std::string remote = "refs/remotes/gone/";
    update_ref(remote + "packed", c1);
    repo.git({"pack-refs", "--all"});
    update_ref(remote + "loose", c2);
    bool done = false;
    // The file exists when the store is built and disappears in the hook, so a check for its
    // existence made earlier cannot settle the matter; the read itself has to cope with its
    // absence.
    const lib_git::RefStore refs(git_dir, git_dir, {}, lib_git::HashAlgorithm::Sha1,
                                 lib_git::RefStorage::Files,
                                 lib_git::RefReadHooks{.before_packed_read = [&] {
                                     if (!std::exchange(done, true))
                                         std::filesystem::remove(git_dir / "packed-refs");
                                 }});
    // The packed reference is simply not there and the loose one is listed as usual. An error from
    // opening the view would show as a "view:" line.
    EXPECT_EQ(collect(refs, remote), (Items{remote + "loose " + c2}));
    EXPECT_TRUE(done);
}

// HEAD read after the snapshot was taken, its branch packed in between.
TEST_F(RefsTest, HeadFollowsABranchPackedAfterTheSnapshot)
{
    const auto refs = store();
    // The view is discarded, but opening it makes this store take its snapshot, in which `main` is
    // still loose. The lookup below has to go through the same `refs` to meet that older state.
    ASSERT_TRUE(refs.open_view());
    repo.git({"pack-refs", "--all"});
    // Confirms that the branch is no longer a loose file, so HEAD can only be resolved from the
    // packed file written after the snapshot.
    ASSERT_FALSE(std::filesystem::exists(git_dir / "refs/heads/main"));
    const auto head = refs.resolve_head(odb());
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->hex(), c3);
}

// Three states of HEAD in one repository: a loose branch, an annotated tag, and a packed branch.
// The packing comes before HEAD returns to `main`, whose loose file is then gone.
TEST_F(RefsTest, HeadResolvesThroughTheBranch)
{
    auto head = resolve_head();
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->hex(), c3);

    repo.git({"tag", "-a", "v2", "-m", "tag", c2});
    repo.git({"symbolic-ref", "HEAD", "refs/tags/v2"});
    head = resolve_head();
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->hex(), c2) << "a tag is peeled";

    repo.git({"pack-refs", "--all"});
    repo.git({"symbolic-ref", "HEAD", "refs/heads/main"});
    head = resolve_head();
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->hex(), c3) << "a packed branch";
}

TEST_F(RefsTest, DetachedHeadIsTakenAsItIs)
{
    // HEAD now holds an id in place of a "ref:" line, so there is no chain to follow.
    repo.git({"checkout", "-q", "--detach", c1});
    auto head = resolve_head();
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->hex(), c1);

    // Not peeled and not looked up.
    write_ref("HEAD", k_missing_id + "\n");
    // The id of a missing object comes back as a success. The same id reached through a branch is
    // an error, as the next test shows.
    head = resolve_head();
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->hex(), k_missing_id);
}

// The detail names the last reference HEAD's chain reaches, as the chain
// names it, whether that reference is missing or names a missing object.
TEST_F(RefsTest, UnbornOrMissingBranchIsAMalformedRevSpecAtTheLastNameReached)
{
    const std::string text = "The rev-spec is malformed and misses a ref name, at ";
    struct Case {
        const char* label;
        std::function<void()> prepare;
        std::string namespace_prefix;
        std::string reached;
    };
    // The cases share one repository and depend on their order: the second fills the "orphan"
    // branch HEAD was left at by the first, the fourth creates the "gone" that the third's link
    // leads to, and the last removes it again.
    const std::vector<Case> cases = {
        {"unborn branch",
         [&] {
             repo.git({"symbolic-ref", "HEAD", "refs/heads/orphan"});
         },
         "", "refs/heads/orphan"},
        {"branch of a missing object", [&] { write_ref("refs/heads/orphan", k_missing_id + "\n"); },
         "", "refs/heads/orphan"},
        {"chain ending at a missing branch",
         [&] {
             write_ref("HEAD", "ref: refs/heads/link\n");
             write_ref("refs/heads/link", "ref: refs/heads/gone\n");
         },
         "", "refs/heads/gone"},
        {"chain ending at a missing object",
         [&] { write_ref("refs/heads/gone", k_missing_id + "\n"); }, "", "refs/heads/gone"},
        {"in a namespace",
         [&] {
             std::filesystem::remove(git_dir / "refs/heads/gone");
             // The lookup goes through the namespace, yet the expected detail is
             // "refs/heads/unborn" without the namespace prefix, just as HEAD's content has it.
             write_ref("HEAD", "ref: refs/heads/unborn\n");
         },
         "refs/namespaces/ns/", "refs/heads/unborn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.prepare();
        // The store is made after prepare(), so it sees the files of this case and has read
        // nothing from the one before.
        const auto head = store(c.namespace_prefix).resolve_head(odb());
        ASSERT_FALSE(head.has_value());
        EXPECT_EQ(head.error().message, text + c.reached);
    }
}

TEST_F(RefsTest, OtherHeadFailuresKeepTheirOwnText)
{
    // In the second case the path named is that of the loop and not of HEAD: HEAD only leads to
    // "refs/heads/loop", which is the first reference to be met again.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rubbish\n", "The reference at \"HEAD\" could not be instantiated"},
        {"ref: refs/heads/loop\n",
         "Aborting due to reference cycle with first seen path being " +
             lib_git::quoted_form((git_dir / "refs/heads/loop").string())},
    };
    write_ref("refs/heads/loop", "ref: refs/heads/loop\n");
    for (const auto& [content, message] : cases) {
        write_ref("HEAD", content);
        const auto head = resolve_head();
        ASSERT_FALSE(head.has_value()) << content;
        EXPECT_EQ(head.error().message, message);
    }

    // The packed file is read only when the branch is not loose.
    write_ref("HEAD", "ref: refs/heads/main\n");
    // `main` is a loose file, so the unusable packed file does no harm. "packed-only" has no loose
    // file and forces the read, and the header error comes through in place of the malformed
    // rev-spec text.
    write_ref("packed-refs", "# garbage header\n");
    EXPECT_TRUE(resolve_head().has_value());
    write_ref("HEAD", "ref: refs/heads/packed-only\n");
    const auto head = resolve_head();
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().message,
              "The header could not be parsed, even though first line started with '#'");
}

} // namespace
