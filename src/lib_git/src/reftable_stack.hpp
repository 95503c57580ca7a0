// A reftable stack: the directory `reftable/` whose `tables.list` names the
// tables, oldest first. A newer table's record for a name wins over an older
// one's, and a deletion record hides the name.
//
// git adds a table and then renames a new `tables.list` into place;
// compaction writes the merged table, renames `tables.list`, then deletes
// the old tables. A table once mapped stays readable, so only opening the
// tables a list names can fail: a table that vanished makes the open read
// the list again.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/reftable_table.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace lib_git {

// More tables than this in one stack is damage: git compacts a stack to a
// few tables, and even with compaction turned off, a thousand updates.
inline constexpr std::size_t k_max_reftable_tables = 1000;

// How many times the list is read again after a table it named vanished
// before the open gives up and reports the table missing: one more read is
// all a single compaction needs.
inline constexpr int k_max_tables_list_rereads = 3;

// "The reference table <path in quoted form> is damaged: <what>"
std::string damaged_table_text(const std::filesystem::path& path, std::string_view what);

class ReftableStack {
public:
    // Reads `dir`/tables.list and opens every table it names. A missing
    // list is an empty stack. `after_list_read`, when given, runs after each
    // read of the list, before the tables are opened. The tables hold ids
    // of `hash`, the repository's.
    static Result<ReftableStack> open(const std::filesystem::path& dir, HashAlgorithm hash,
                                      const std::function<void()>& after_list_read = {});

    // The newest record named `name`, nullopt when none or a deletion.
    Result<std::optional<RefRecord>> find(std::string_view name) const;

    // Visits the records below `prefix` that are not hidden, in name order:
    // per name the newest, deletions left out. Stops at, and returns, the
    // first error; `visit` returning false stops it too.
    Result<void> for_each(std::string_view prefix,
                          const std::function<bool(const RefRecord&)>& visit) const;

    const std::filesystem::path& dir() const { return m_dir; }
    std::size_t table_count() const { return m_tables.size(); }

private:
    struct Table {
        std::filesystem::path path;
        MappedFile file;
        ReftableTable table;
    };
    ReftableStack(std::filesystem::path dir, std::vector<Table> tables)
        : m_dir(std::move(dir)), m_tables(std::move(tables))
    {
    }
    // nullopt: a table named by the list has vanished.
    static Result<std::optional<std::vector<Table>>> open_tables(const std::filesystem::path& dir,
                                                                 std::string_view list,
                                                                 HashAlgorithm hash,
                                                                 std::filesystem::path& missing);

    std::filesystem::path m_dir;
    std::vector<Table> m_tables; // oldest first
};

} // namespace lib_git
