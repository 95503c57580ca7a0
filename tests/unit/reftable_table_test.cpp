// The reference-table reader over small tables that git itself wrote, with
// block sizes and restart intervals chosen so that a few references cover
// the edge cases of the format; and the stack over git's updates of it.
#include "harness.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/odb.hpp"
#include "lib_git/refs.hpp"
#include "lib_git/reftable_table.hpp"
#include "test_tools.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using test_support::trim;

std::string modern_git_or_fail()
{
    const auto git = test_support::modern_git();
    if (!git) throw std::runtime_error(git.error());
    return *git;
}

// A reftable repository with one commit, made by the modern git with
// `config` (such as {"reftable.blockSize=..."}) for every call.
class TableRepo {
public:
    explicit TableRepo(const std::vector<std::string>& config = {})
        : m_repo(m_tmp.path() / "repo", {"--ref-format=reftable"}, nullptr, modern_git_or_fail())
    {
        for (const auto& setting : config) {
            const auto equals = setting.find('=');
            git({"config", setting.substr(0, equals), setting.substr(equals + 1)});
        }
        commit = m_repo.commit("first");
    }

    std::string git(const std::vector<std::string>& args, const std::string& input = {})
    {
        return m_repo.git(args, input);
    }

    fs::path git_dir() const { return m_tmp.path() / "repo" / ".git"; }

    // The tables of the stack, oldest first.
    std::vector<fs::path> tables() const
    {
        std::vector<fs::path> paths;
        std::istringstream list(test_support::read_file(git_dir() / "reftable" / "tables.list"));
        for (std::string name; std::getline(list, name);)
            paths.push_back(git_dir() / "reftable" / name);
        return paths;
    }

    // Every reference git lists, HEAD included, as name -> id or "ref: target".
    std::map<std::string, std::string> refs_by_git()
    {
        std::map<std::string, std::string> refs;
        std::istringstream lines(
            git({"for-each-ref", "--format=%(refname) %(objectname) %(symref)"}));
        for (std::string text; std::getline(lines, text);) {
            std::istringstream words(text);
            std::string name, id, target;
            words >> name >> id >> target;
            refs[name] = target.empty() ? id : "ref: " + target;
        }
        refs["HEAD"] = "ref: " + trim(git({"symbolic-ref", "HEAD"}));
        return refs;
    }

    std::string commit;

private:
    test_support::TempDir m_tmp;
    test_support::GitRepo m_repo;
};

// The value of a record as refs_by_git() gives it.
std::string value_of(const lib_git::RefRecord& record)
{
    if (record.type == lib_git::RefValueType::Symbolic) return "ref: " + record.target;
    return record.id.hex();
}

struct OpenTable {
    lib_git::MappedFile file;
    lib_git::ReftableTable table;
};

OpenTable open_table(const fs::path& path)
{
    auto file = lib_git::MappedFile::open(path);
    if (!file) throw std::runtime_error(file.error().message);
    auto table = lib_git::ReftableTable::parse(file->bytes(), lib_git::HashAlgorithm::Sha1);
    if (!table) throw std::runtime_error(table.error().message);
    return {std::move(*file), std::move(*table)};
}

// Every record from `key` on, in table order.
std::map<std::string, std::string> records_from(const lib_git::ReftableTable& table,
                                                const std::string& key = "")
{
    std::map<std::string, std::string> records;
    auto cursor = table.seek(key);
    EXPECT_TRUE(cursor) << cursor.error().message;
    if (!cursor) return records;
    lib_git::RefRecord record;
    std::string previous;
    for (;;) {
        const auto more = cursor->next(record);
        EXPECT_TRUE(more) << more.error().message;
        if (!more || !*more) break;
        EXPECT_LT(previous, record.name);
        previous = record.name;
        records[record.name] = value_of(record);
    }
    return records;
}

// 300 remote-tracking references with long shared prefixes: the names are
// stored as suffixes of the one before, restarting every few records, in
// many blocks with an index over them, or in one large block.
TEST(ReftableTable, ReadsEveryRecordAndSeeksEachName)
{
    struct Case {
        const char* name;
        std::vector<std::string> config;
        bool indexed;
    };
    const std::vector<Case> cases = {
        {"small aligned blocks, restart every 3",
         {"reftable.blockSize=512", "reftable.restartInterval=3"},
         true},
        {"one block, restart every 16", {"reftable.blockSize=65536"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableRepo repo(c.config);
        std::string input;
        for (int i = 0; i < 300; ++i)
            input += "create refs/remotes/origin/feature/long-shared-name-" + std::to_string(i) +
                     " " + repo.commit + "\n";
        repo.git({"update-ref", "--stdin"}, input);
        repo.git({"pack-refs"});
        const auto paths = repo.tables();
        ASSERT_EQ(paths.size(), 1u);
        const OpenTable open = open_table(paths[0]);
        EXPECT_EQ(open.table.has_ref_index(), c.indexed);

        const auto expected = repo.refs_by_git();
        EXPECT_EQ(records_from(open.table), expected);
        for (const auto& [name, value] : expected) {
            const auto found = open.table.find(name);
            ASSERT_TRUE(found) << found.error().message;
            ASSERT_TRUE(*found) << name;
            EXPECT_EQ(value_of(**found), value);
            // A name just before or after it is none.
            for (const std::string& absent : {name + "0", name.substr(0, name.size() - 1)})
                if (!expected.contains(absent)) {
                    const auto none = open.table.find(absent);
                    ASSERT_TRUE(none) << none.error().message;
                    EXPECT_FALSE(*none) << absent;
                }
        }
        // A seek lands on the first name at or after its key and reads on
        // from there, across blocks, to the end.
        const std::string key = "refs/remotes/origin/feature/long-shared-name-2";
        const auto from = records_from(open.table, key);
        EXPECT_EQ(from, std::map(expected.lower_bound(key), expected.end()));
        EXPECT_EQ(from.begin()->first, key);
    }
}

// An aligned table pads each ref block with zeros to the block size; an
// unaligned block is followed at once by the next block's type.
TEST(ReftableTable, PaddedBlocksAreSkippedToTheNextBlock)
{
    TableRepo repo({"reftable.blockSize=256"});
    std::string input;
    for (int i = 0; i < 40; ++i)
        input += "create refs/remotes/origin/b" + std::to_string(i) + " " + repo.commit + "\n";
    repo.git({"update-ref", "--stdin"}, input);
    repo.git({"pack-refs"});
    const OpenTable open = open_table(repo.tables().at(0));
    EXPECT_EQ(open.table.block_size(), 256u);
    // The second block starts at the block size, after zeros.
    const auto bytes = open.file.bytes();
    ASSERT_GT(bytes.size(), 257u);
    EXPECT_EQ(bytes[256], 'r');
    EXPECT_EQ(bytes[255], 0);
    EXPECT_EQ(records_from(open.table), repo.refs_by_git());
}

// The four value types: an id, an id with its peeled id (an annotated tag),
// a symbolic reference, and a deletion in a newer table.
TEST(ReftableTable, ReadsTheFourValueTypes)
{
    TableRepo repo;
    repo.git({"tag", "-a", "-m", "release", "v1"});
    repo.git({"update-ref", "refs/remotes/origin/gone", repo.commit});
    repo.git({"pack-refs"});
    repo.git({"update-ref", "-d", "refs/remotes/origin/gone"});
    const auto tables = repo.tables();
    ASSERT_EQ(tables.size(), 2u) << "an update after pack-refs is a table of its own";

    const OpenTable old = open_table(tables[0]);
    const auto tag = old.table.find("refs/tags/v1");
    ASSERT_TRUE(tag && *tag);
    EXPECT_EQ((*tag)->type, lib_git::RefValueType::IdPeeled);
    EXPECT_EQ((*tag)->id.hex(), trim(repo.git({"rev-parse", "v1"})));
    EXPECT_EQ((*tag)->peeled.hex(), repo.commit);
    const auto head = old.table.find("HEAD");
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->type, lib_git::RefValueType::Symbolic);
    EXPECT_EQ((*head)->target, "refs/heads/main");
    const auto branch = old.table.find("refs/heads/main");
    ASSERT_TRUE(branch && *branch);
    EXPECT_EQ((*branch)->type, lib_git::RefValueType::Id);

    const OpenTable newer = open_table(tables[1]);
    const auto deletion = newer.table.find("refs/remotes/origin/gone");
    ASSERT_TRUE(deletion && *deletion);
    EXPECT_EQ((*deletion)->type, lib_git::RefValueType::Deletion);

    // Through the store, the deletion hides the older record.
    const lib_git::RefStore store(repo.git_dir(), repo.git_dir(), {}, lib_git::HashAlgorithm::Sha1,
                                  lib_git::RefStorage::Reftable);
    const auto view = store.open_view();
    ASSERT_TRUE(view) << view.error().message;
    std::vector<std::string> remotes;
    ASSERT_TRUE(view->for_each("refs/remotes/", [&](const auto& item) {
        ASSERT_TRUE(item);
        remotes.push_back(item->name);
    }));
    EXPECT_TRUE(remotes.empty());
}

TEST(ReftableVarint, DecodesUpToTenBytes)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint64_t> value;
    };
    const std::vector<Case> cases = {
        {{0x00}, 0},
        {{0x7f}, 127},
        {{0x80, 0x00}, 128},
        {{0xff, 0x7f}, 16511},
        // The largest value, in the most bytes a varint may have.
        {{0x80, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0x7f}, UINT64_MAX},
        // One more continuation overflows.
        {{0x80, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xff, 0x00}, std::nullopt},
        {{0x81, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0x7f}, std::nullopt},
        {{0x80}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        lib_git::ByteReader reader(c.bytes);
        EXPECT_EQ(lib_git::read_reftable_varint(reader), c.value) << c.bytes.size() << " bytes";
        if (c.value) {
            EXPECT_TRUE(reader.empty());
        }
    }
}

// A table written for another hash than the repository's is damage.
TEST(ReftableTable, RefusesATableOfAnotherHash)
{
    test_support::TempDir tmp;
    test_support::GitRepo repo(tmp.path() / "repo",
                               {"--ref-format=reftable", "--object-format=sha256"}, nullptr,
                               modern_git_or_fail());
    repo.commit("first");
    const std::string name =
        trim(test_support::read_file(tmp.path() / "repo/.git/reftable/tables.list"));
    auto file = lib_git::MappedFile::open(tmp.path() / "repo/.git/reftable" / name);
    ASSERT_TRUE(file) << file.error().message;
    const auto table = lib_git::ReftableTable::parse(file->bytes(), lib_git::HashAlgorithm::Sha1);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message, "the header names a hash other than the repository's");
    EXPECT_TRUE(lib_git::ReftableTable::parse(file->bytes(), lib_git::HashAlgorithm::Sha256));
}

// git compacts the stack between the read of tables.list and the opening of
// the tables it names: the list is read again. A table that stays missing
// is damage once the rereads are spent.
TEST(ReftableStack, ReadsTheListAgainWhenATableVanished)
{
    TableRepo repo;
    repo.git({"update-ref", "refs/remotes/origin/main", repo.commit});
    const auto odb =
        lib_git::ObjectDatabase::open(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(odb);

    // What compaction does, in git's order: the merged table written, a
    // new list renamed into place, the old tables removed. Here the stack
    // has one table, and the merged one is its copy.
    const auto compact = [&] {
        const auto old_tables = repo.tables();
        ASSERT_EQ(old_tables.size(), 1u);
        const fs::path dir = repo.git_dir() / "reftable";
        fs::copy_file(old_tables[0], dir / "0x000000000001-0x000000000009-compact.ref");
        test_support::write_file(dir / "tables.list.lock",
                                 "0x000000000001-0x000000000009-compact.ref\n");
        fs::rename(dir / "tables.list.lock", dir / "tables.list");
        fs::remove(old_tables[0]);
    };
    int reads = 0;
    const lib_git::RefStore compacted(repo.git_dir(), repo.git_dir(), {},
                                      lib_git::HashAlgorithm::Sha1, lib_git::RefStorage::Reftable,
                                      lib_git::RefReadHooks{.after_tables_list_read = [&] {
                                          if (reads++ == 0) compact();
                                      }});
    const auto head = compacted.resolve_head(*odb);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->hex(), repo.commit);
    EXPECT_EQ(reads, 2);

    reads = 0;
    const auto newest = repo.tables().back();
    const lib_git::RefStore vanished(repo.git_dir(), repo.git_dir(), {},
                                     lib_git::HashAlgorithm::Sha1, lib_git::RefStorage::Reftable,
                                     lib_git::RefReadHooks{.after_tables_list_read = [&] {
                                         ++reads;
                                         fs::remove(newest);
                                     }});
    const auto failed = vanished.resolve_head(*odb);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "The reference table \"" + newest.string() +
                                          "\" is damaged: tables.list names it, but it is missing");
    EXPECT_EQ(reads, 4);
}

} // namespace
