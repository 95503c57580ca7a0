// Repositories built with git and then damaged at known places: every run
// ends in bounded time with the exact output a user is promised. Damage to a
// remote-tracking reference is a warning, damage to the commit-graph is
// silent, damage met by the walk ends it silently, and damage met while
// printing a listed commit fails the run after the lines already printed.
#include "expected_output.hpp"
#include "harness.hpp"
#include "pack_fixture.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr auto k_timeout = std::chrono::seconds(20);

using test_support::expect_run;
using test_support::line;
using test_support::trim;

// A run of the binary that must end well within the harness's own timeout.
test_support::RunResult run_bounded(const fs::path& cwd,
                                    const test_support::Environment& extra = {})
{
    test_support::RunOptions options;
    options.env = test_support::base_env(extra);
    options.cwd = cwd;
    options.timeout = k_timeout;
    return test_support::run(options);
}

// --- Bytes of the pack formats, for entries that git would never write ----

using test_support::be32;
using test_support::be64;
using test_support::copy_op;
using test_support::entry_header;
using test_support::make_delta;
using test_support::ofs_distance;
using test_support::zlib_deflate;

std::uint32_t load_be32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
    return v;
}

// The 20 bytes of an id given in hexadecimal, as git prints it.
std::string raw_id(const std::string& hex)
{
    return test_support::raw_id(
        lib_git::ObjectId::from_hex(hex, lib_git::HashAlgorithm::Sha1).value());
}

// The one pack of a repository, edited in place: entries are appended before
// the trailer (the trailer stays, so pack and index still agree) and the
// index is made to point an id at them.
class PackSurgery {
public:
    explicit PackSurgery(const fs::path& pack_dir)
    {
        for (const auto& entry : fs::directory_iterator(pack_dir)) {
            if (entry.path().extension() == ".pack") m_pack_path = entry.path();
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
        }
        m_index_path = fs::path(m_pack_path).replace_extension(".idx");
        m_pack = test_support::read_file(m_pack_path);
        m_index = test_support::read_file(m_index_path);
    }

    // As the program names them, from the top of the work tree.
    std::string pack_name() const { return ".git/objects/pack/" + m_pack_path.filename().string(); }
    std::string index_name() const
    {
        return ".git/objects/pack/" + m_index_path.filename().string();
    }
    std::uint64_t pack_size() const { return m_pack.size(); }

    std::uint64_t offset_of(const std::string& id) const
    {
        return load_be32(m_index, offset_slot(id));
    }

    std::uint64_t append(const std::string& entry)
    {
        const std::uint64_t offset = m_pack.size() - 20;
        m_pack.insert(offset, entry);
        return offset;
    }

    void point(const std::string& id, std::uint64_t offset)
    {
        m_index.replace(offset_slot(id), 4, be32(static_cast<std::uint32_t>(offset)));
    }

    void truncate_pack(std::size_t size) { m_pack.resize(size); }
    void truncate_index(std::size_t size) { m_index.resize(size); }

    void write() const
    {
        test_support::write_file(m_pack_path, m_pack);
        test_support::write_file(m_index_path, m_index);
    }

private:
    // Version 2: magic, version, fan-out, ids, CRCs, then the offsets.
    std::size_t offset_slot(const std::string& id) const
    {
        const std::uint32_t count = load_be32(m_index, 8 + 255 * 4);
        const std::string raw = raw_id(id);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (m_index.compare(8 + 1024 + std::size_t{i} * 20, 20, raw) == 0)
                return 8 + 1024 + std::size_t{count} * 24 + std::size_t{i} * 4;
        }
        throw std::runtime_error("id not in the index: " + id);
    }

    fs::path m_pack_path;
    fs::path m_index_path;
    std::string m_pack;
    std::string m_index;
};

// c1..c4 in a pack, c5 and c6 loose on top; the only remote-tracking tip is
// an unrelated loose commit, so its peel never touches the pack, and the
// walk would run through the whole history. A commit-graph covers it all:
// with it the walk needs no pack entry, and only printing c4 reads one.
class DamagedPack : public testing::Test {
protected:
    DamagedPack()
    {
        for (int i = 1; i <= 4; ++i) ids.push_back(repo.commit("c" + std::to_string(i)));
        repo.git({"repack", "-a", "-d", "-q"});
        for (int i = 5; i <= 6; ++i) ids.push_back(repo.commit("c" + std::to_string(i)));
        const std::string tree = trim(repo.git({"mktree"}));
        const std::string elsewhere = trim(repo.git({"commit-tree", tree}, "elsewhere"));
        repo.git({"update-ref", "refs/remotes/origin/main", elsewhere});
        repo.git({"commit-graph", "write", "--reachable"});
    }

    const std::string& c(int n) const { return ids.at(static_cast<std::size_t>(n - 1)); }

    // The walk reads c4 from the pack and ends there, saying so; with the
    // commit-graph it reaches the root, and printing c4 fails with `error`.
    void expect_walk_and_print_failures(const std::string& error)
    {
        const std::string listed = line(c(6), "c6") + line(c(5), "c5");
        SCOPED_TRACE(error);
        expect_run(run_bounded(repo.path(), test_support::k_no_commit_graph),
                   listed + "the listing ended early: commit " + c(4) +
                       " could not be read: " + error + "\n",
                   0);
        expect_run(run_bounded(repo.path()), listed + error + "\n", 1);
    }

    std::string entry_error(const PackSurgery& pack, std::uint64_t offset, const std::string& why)
    {
        return "could not read the object at offset " + std::to_string(offset) + " of '" +
               pack.pack_name() + "': " + why;
    }

    test_support::TempDir tmp;
    test_support::GitRepo repo{tmp.path() / "repo"};
    std::vector<std::string> ids;
    PackSurgery pack_of_repo() const { return PackSurgery(repo.git_dir() / "objects" / "pack"); }
};

TEST_F(DamagedPack, HealthyFixtureListsTheWholeHistory)
{
    std::string all;
    for (int n = 6; n >= 1; --n) all += line(c(n), "c" + std::to_string(n));
    expect_run(run_bounded(repo.path()), all, 0);
}

TEST_F(DamagedPack, TruncatedPack)
{
    PackSurgery pack = pack_of_repo();
    pack.truncate_pack(pack.pack_size() / 2);
    pack.write();
    expect_walk_and_print_failures("could not read '" + pack.pack_name() +
                                   "': pack file's checksum differs from its index");
}

TEST_F(DamagedPack, TruncatedIndex)
{
    PackSurgery pack = pack_of_repo();
    pack.truncate_index(600);
    pack.write();
    expect_walk_and_print_failures("could not read '" + pack.index_name() +
                                   "': pack index is damaged: file is too small");
}

TEST_F(DamagedPack, IndexPointsPastThePack)
{
    PackSurgery pack = pack_of_repo();
    const std::uint64_t offset = pack.pack_size() + 1000;
    pack.point(c(4), offset);
    pack.write();
    expect_walk_and_print_failures(
        entry_error(pack, offset, "pack entry is damaged: offset outside the pack"));
}

TEST_F(DamagedPack, DeltaCopiesFromOutsideItsBase)
{
    PackSurgery pack = pack_of_repo();
    const auto base_size = std::stoull(trim(repo.git({"cat-file", "-s", c(3)})));
    const std::uint64_t base_offset = pack.offset_of(c(3));
    // Ten bytes from five bytes before the base's end.
    const std::string delta =
        make_delta(base_size, 10, {copy_op(static_cast<std::uint32_t>(base_size - 5), 10)});
    const std::uint64_t offset = pack.pack_size() - 20;
    pack.append(entry_header(6, delta.size()) + ofs_distance(offset - base_offset) +
                zlib_deflate(delta));
    pack.point(c(4), offset);
    pack.write();
    expect_walk_and_print_failures(entry_error(pack, offset, "delta copies from outside its base"));
}

TEST_F(DamagedPack, DeltaChainThatLoops)
{
    // c4 is a delta on c3 and c3 a delta on c4, each by id.
    PackSurgery pack = pack_of_repo();
    const std::string delta = make_delta(1, 1, {copy_op(0, 1)});
    const auto ref_delta = [&](const std::string& base) {
        return entry_header(7, delta.size()) + raw_id(base) + zlib_deflate(delta);
    };
    const std::uint64_t offset = pack.append(ref_delta(c(3)));
    pack.point(c(4), offset);
    pack.point(c(3), pack.append(ref_delta(c(4))));
    pack.write();
    expect_walk_and_print_failures(entry_error(pack, offset, "delta chain is too long or loops"));
}

TEST_F(DamagedPack, DeclaredSizesOfTerabytes)
{
    constexpr std::uint64_t k_four_terabytes = std::uint64_t{1} << 42;
    PackSurgery pack = pack_of_repo();
    const std::uint64_t offset = pack.append(entry_header(1, k_four_terabytes) + zlib_deflate("x"));
    pack.point(c(4), offset);
    // A delta on c3 that claims to produce four terabytes.
    const auto base_size = std::stoull(trim(repo.git({"cat-file", "-s", c(3)})));
    const std::string delta = make_delta(base_size, k_four_terabytes, {copy_op(0, 1)});
    const std::uint64_t delta_offset = pack.pack_size() - 20;
    pack.append(entry_header(6, delta.size()) + ofs_distance(delta_offset - pack.offset_of(c(3))) +
                zlib_deflate(delta));
    pack.write();
    expect_walk_and_print_failures(entry_error(pack, offset, "object is too large"));

    pack.point(c(4), delta_offset);
    pack.write();
    expect_walk_and_print_failures(entry_error(pack, delta_offset, "delta result is too large"));
}

TEST_F(DamagedPack, LooseObjectDeclaringTerabytes)
{
    // c5 is loose: replace its file with one whose header claims 4 TiB.
    const fs::path file = repo.git_dir() / "objects" / c(5).substr(0, 2) / c(5).substr(2);
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    test_support::write_file(file,
                             zlib_deflate("commit 4398046511104" + std::string(1, '\0') + "tree "));
    const std::string error = "could not read '.git/objects/" + c(5).substr(0, 2) + "/" +
                              c(5).substr(2) + "': loose object is too large";
    expect_run(run_bounded(repo.path(), test_support::k_no_commit_graph),
               line(c(6), "c6") + "the listing ended early: commit " + c(5) +
                   " could not be read: " + error + "\n",
               0);
    expect_run(run_bounded(repo.path()), line(c(6), "c6") + error + "\n", 1);
}

// A remote-tracking reference to an object that the pack index finds but
// whose pack entry cannot be read: a warning, and the reference is left
// out. c1..c4, a commit off the history and an annotated tag on c3 are all
// in one pack; refs/remotes/origin/main at c2 stays healthy throughout.
class UnreadableRemoteTip : public testing::Test {
protected:
    UnreadableRemoteTip()
    {
        for (int i = 1; i <= 4; ++i) ids.push_back(repo.commit("c" + std::to_string(i)));
        const std::string tree = trim(repo.git({"mktree"}));
        elsewhere = trim(repo.git({"commit-tree", tree}, "elsewhere"));
        repo.git({"tag", "-a", "v1", "-m", "release", c(3)});
        tag = repo.rev("v1");
        // Only so that the repack keeps the commit; each case writes its own.
        repo.git({"update-ref", "refs/remotes/origin/elsewhere", elsewhere});
        repo.git({"repack", "-a", "-d", "-q"});
    }

    const std::string& c(int n) const { return ids.at(static_cast<std::size_t>(n - 1)); }

    void write_remote_refs(const std::string& packed_refs,
                           const std::vector<std::pair<std::string, std::string>>& loose)
    {
        fs::remove_all(repo.git_dir() / "refs/remotes");
        fs::remove(repo.git_dir() / "packed-refs");
        if (!packed_refs.empty())
            test_support::write_file(repo.git_dir() / "packed-refs", packed_refs);
        for (const auto& [name, id] : loose)
            test_support::write_file(repo.git_dir() / name, id + "\n");
    }

    test_support::TempDir tmp;
    test_support::GitRepo repo{tmp.path() / "repo"};
    std::vector<std::string> ids;
    std::string elsewhere;
    std::string tag;
};

TEST_F(UnreadableRemoteTip, IsWarnedAboutAndLeftOut)
{
    const std::string k_header = "# pack-refs with: peeled fully-peeled sorted \n";
    const std::string k_warning = "failed to peel remote branch reference: An error occurred when "
                                  "trying to resolve an object a reference points to\n";
    const std::string k_missing_id = "1234567890123456789012345678901234567890";
    const std::string listing = line(c(4), "c4") + line(c(3), "c3");

    // Where the reference is kept; `damaged` is the object whose entry is
    // broken, `healthy` the listing while it is still intact.
    struct Layout {
        const char* label;
        std::string packed_refs;
        std::vector<std::pair<std::string, std::string>> loose;
        std::string damaged;
        std::string healthy;
    };
    const std::vector<Layout> layouts = {
        {"loose",
         "",
         {{"refs/remotes/origin/broken", elsewhere}, {"refs/remotes/origin/main", c(2)}},
         elsewhere,
         listing},
        {"packed, without a peeled line",
         k_header + elsewhere + " refs/remotes/origin/broken\n" + c(2) +
             " refs/remotes/origin/main\n",
         {},
         elsewhere,
         listing},
        // Were the peeled line taken without reading the tag, c3 would stop
        // the listing.
        {"packed annotated tag",
         k_header + tag + " refs/remotes/origin/broken\n^" + c(3) + "\n" + c(2) +
             " refs/remotes/origin/main\n",
         {},
         tag,
         line(c(4), "c4")},
    };

    // Each leaves the index entry of `id` in place, pointing at an entry
    // whose header, or the chain of headers to its type, cannot be read.
    struct Damage {
        const char* label;
        std::function<void(PackSurgery&, const std::string& id)> apply;
    };
    const std::string delta = make_delta(1, 1, {copy_op(0, 1)});
    const std::vector<Damage> damages = {
        {"offset past the end of the pack",
         [](PackSurgery& pack, const std::string& id) { pack.point(id, pack.pack_size() + 1000); }},
        {"entry of an unknown type",
         [](PackSurgery& pack, const std::string& id) {
             pack.point(id, pack.append(entry_header(5, 4) + zlib_deflate("junk")));
         }},
        {"delta whose data is no zlib stream",
         [&](PackSurgery& pack, const std::string& id) {
             const std::uint64_t offset = pack.pack_size() - 20;
             pack.append(entry_header(6, delta.size()) +
                         ofs_distance(offset - pack.offset_of(c(1))) + "not a zlib stream");
             pack.point(id, offset);
         }},
        {"delta on a base before the start of the pack",
         [&](PackSurgery& pack, const std::string& id) {
             const std::uint64_t offset = pack.pack_size() - 20;
             pack.append(entry_header(6, delta.size()) + ofs_distance(offset + 1) +
                         zlib_deflate(delta));
             pack.point(id, offset);
         }},
        {"delta on a missing base",
         [&](PackSurgery& pack, const std::string& id) {
             pack.point(id, pack.append(entry_header(7, delta.size()) + raw_id(k_missing_id) +
                                        zlib_deflate(delta)));
         }},
        {"delta on itself",
         [&](PackSurgery& pack, const std::string& id) {
             pack.point(
                 id, pack.append(entry_header(7, delta.size()) + raw_id(id) + zlib_deflate(delta)));
         }},
    };

    const PackSurgery pristine(repo.git_dir() / "objects" / "pack");
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.label);
        write_remote_refs(layout.packed_refs, layout.loose);
        pristine.write();
        expect_run(run_bounded(repo.path()), layout.healthy, 0);
        for (const Damage& damage : damages) {
            SCOPED_TRACE(damage.label);
            PackSurgery pack = pristine;
            damage.apply(pack, layout.damaged);
            pack.write();
            expect_run(run_bounded(repo.path()), k_warning + listing, 0);
        }
    }
}

// A history with a merge and its remote-tracking tip at the root; the
// commit-graph is damaged after git wrote it.
class DamagedCommitGraph : public testing::Test {
protected:
    DamagedCommitGraph()
    {
        const std::string c1 = repo.commit("c1");
        const std::string c2 = repo.commit("c2");
        repo.git({"checkout", "-q", "-b", "side"});
        const std::string s1 = repo.commit("s1");
        repo.git({"checkout", "-q", "main"});
        const std::string c3 = repo.commit("c3");
        repo.git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
        const std::string m = repo.rev("HEAD");
        const std::string c4 = repo.commit("c4");
        repo.git({"update-ref", "refs/remotes/origin/main", c1});
        repo.git({"commit-graph", "write", "--reachable"});
        expected =
            line(c4, "c4") + line(m, "merge") + line(c3, "c3") + line(s1, "s1") + line(c2, "c2");
        graph = repo.git_dir() / "objects/info/commit-graph";
        fs::permissions(graph, fs::perms::owner_write, fs::perm_options::add);
        pristine = test_support::read_file(graph);
    }

    test_support::TempDir tmp;
    test_support::GitRepo repo{tmp.path() / "repo"};
    std::string expected;
    fs::path graph;
    std::string pristine;
};

TEST_F(DamagedCommitGraph, IsPassedOverSilently)
{
    // The header is 8 bytes; each table entry is a 4-byte id and an 8-byte
    // offset, the first entry's offset at byte 12.
    const std::size_t k_first_offset = 12;
    const std::size_t k_second_offset = 24;
    struct Case {
        const char* label;
        std::function<void(std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"offset past the end",
         [&](std::string& file) { file.replace(k_first_offset, 8, be64(file.size() + 4096)); }},
        {"offset inside the header",
         [&](std::string& file) { file.replace(k_first_offset, 8, be64(0)); }},
        {"offsets out of order",
         [&](std::string& file) {
             const std::string first = file.substr(k_first_offset, 8);
             file.replace(k_first_offset, 8, file.substr(k_second_offset, 8));
             file.replace(k_second_offset, 8, first);
         }},
        {"offset of 2^64 - 1",
         [&](std::string& file) { file.replace(k_second_offset, 8, be64(~0ull)); }},
        {"more chunks than the table holds",
         [&](std::string& file) { file[6] = static_cast<char>(200); }},
        {"truncated", [&](std::string& file) { file.resize(file.size() / 2); }},
    };
    expect_run(run_bounded(repo.path()), expected, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string damaged = pristine;
        c.damage(damaged);
        test_support::write_file(graph, damaged);
        expect_run(run_bounded(repo.path()), expected, 0);
    }
}

class DamagedReferences : public testing::Test {
protected:
    DamagedReferences()
    {
        for (int i = 1; i <= 4; ++i) ids.push_back(repo.commit("c" + std::to_string(i)));
    }

    const std::string& c(int n) const { return ids.at(static_cast<std::size_t>(n - 1)); }
    std::string listing_down_to(int last) const
    {
        std::string out;
        for (int n = 4; n >= last; --n) out += line(c(n), "c" + std::to_string(n));
        return out;
    }

    test_support::TempDir tmp;
    test_support::GitRepo repo{tmp.path() / "repo"};
    std::vector<std::string> ids;
};

TEST_F(DamagedReferences, PackedRefsCutMidLine)
{
    repo.git({"update-ref", "refs/remotes/origin/main", c(2)});
    repo.git({"update-ref", "refs/remotes/origin/other", c(3)});
    repo.git({"update-ref", "refs/remotes/upstream/main", c(1)});
    repo.git({"pack-refs", "--all"});
    const fs::path file = repo.git_dir() / "packed-refs";
    const std::string pristine = test_support::read_file(file);
    const auto line_start = [&](const std::string& name) {
        return pristine.rfind('\n', pristine.find(" " + name + "\n")) + 1;
    };

    // Where each cut falls decides what is left of the last line.
    struct Case {
        const char* label;
        std::size_t size;
        std::string out;
        int status;
    };
    const std::size_t other = line_start("refs/remotes/origin/other");
    const std::size_t upstream = line_start("refs/remotes/upstream/main");
    const std::vector<Case> cases = {
        {"inside an id", other + 20,
         "failed to resolve remote branch reference: Invalid reference in line 4: \"" +
             c(3).substr(0, 20) + "\"\n" + listing_down_to(3),
         0},
        {"after the prefix", upstream + 41 + 13,
         "failed to resolve remote branch reference: Invalid reference in line 5: \"" + c(1) +
             " refs/remotes/\"\n" + listing_down_to(4),
         0},
        // What is left is a valid name of its own: a reference that is
        // simply read, like any other.
        {"inside the name", upstream + 41 + 20, listing_down_to(4), 0},
        {"before the line feed", pristine.size() - 1, listing_down_to(4), 0},
        {"in the header", 10,
         "The header could not be parsed, even though first line started with '#'\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::write_file(file, pristine.substr(0, c.size));
        expect_run(run_bounded(repo.path()), c.out, c.status);
    }
}

TEST_F(DamagedReferences, SymbolicLinkLoopsUnderRemotesAreNoReferences)
{
    repo.git({"update-ref", "refs/remotes/origin/main", c(2)});
    const fs::path remotes = repo.git_dir() / "refs/remotes";
    fs::create_symlink("loop", remotes / "origin/loop");
    fs::create_symlink("b", remotes / "origin/a");
    fs::create_symlink("a", remotes / "origin/b");
    fs::create_directories(remotes / "up");
    fs::create_symlink("../up", remotes / "up/again");
    fs::create_symlink("..", remotes / "up/parent");
    expect_run(run_bounded(repo.path()), listing_down_to(3), 0);

    fs::remove(remotes / "origin/main");
    expect_run(run_bounded(repo.path()), "no remote branches configured\n", 1);
}

TEST_F(DamagedReferences, TenThousandLooseRemoteReferences)
{
    // One directory of ten thousand; all but the last point at c2.
    const fs::path dir = repo.git_dir() / "refs/remotes/many";
    for (int i = 0; i < 10000; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 5 - name.size(), '0');
        test_support::write_file(dir / ("branch-" + name), (i == 9999 ? c(3) : c(2)) + "\n");
    }
    expect_run(run_bounded(repo.path()), listing_down_to(4), 0);
}

// Worktree administrative directories naming each other as common
// directory: only one step is ever taken.
TEST(DamagedLayout, CommondirCycle)
{
    test_support::TempDir tmp;
    test_support::GitRepo repo{tmp.path() / "repo"};
    const std::string c1 = repo.commit("c1");
    const std::string c2 = repo.commit("c2");
    repo.commit("c3");
    repo.git({"update-ref", "refs/remotes/origin/main", c1});
    repo.git({"worktree", "add", "-q", "-b", "side", (tmp.path() / "linked").string(), c2});
    // The linked tree's administrative directory points back at .git
    // ("../.."); now .git points at it in turn.
    test_support::write_file(repo.git_dir() / "commondir", "worktrees/linked\n");

    expect_run(run_bounded(tmp.path() / "linked"), line(c2, "c2"), 0);
    // .git's own common directory has neither objects nor refs, so it is no
    // repository; the search goes on upwards.
    test_support::RunOptions probe;
    probe.args = {"rev-parse", "--git-dir"};
    probe.env = test_support::base_env();
    probe.cwd = tmp.path();
    if (test_support::run_program("git", probe).status == 0)
        GTEST_SKIP() << "the temporary directory is in a repository";
    const test_support::RunResult from_main = run_bounded(repo.path());
    EXPECT_FALSE(from_main.timed_out);
    EXPECT_EQ(from_main.status, 1);
    EXPECT_TRUE(from_main.out.starts_with("Could not find a git repository in '.' or in any of "
                                          "its parents"))
        << from_main.out;
}

TEST(DamagedLayout, AlternatesCycle)
{
    // Objects split over two directories that name each other (and
    // themselves) as alternates.
    test_support::TempDir tmp;
    test_support::GitRepo repo{tmp.path() / "a"};
    test_support::GitRepo other{tmp.path() / "b"};
    std::vector<std::string> ids;
    for (int i = 1; i <= 4; ++i) ids.push_back(repo.commit("c" + std::to_string(i)));
    repo.git({"update-ref", "refs/remotes/origin/main", ids[0]});
    const fs::path objects = repo.git_dir() / "objects";
    const fs::path other_objects = other.git_dir() / "objects";
    for (const std::string& id : {ids[0], ids[1]}) {
        fs::create_directories(other_objects / id.substr(0, 2));
        fs::rename(objects / id.substr(0, 2) / id.substr(2),
                   other_objects / id.substr(0, 2) / id.substr(2));
    }
    test_support::write_file(objects / "info/alternates",
                             other_objects.string() + "\n" + objects.string() + "\n");
    test_support::write_file(other_objects / "info/alternates", "../../../a/.git/objects\n");

    expect_run(run_bounded(repo.path()),
               line(ids[3], "c4") + line(ids[2], "c3") + line(ids[1], "c2"), 0);
}

} // namespace
