/*
 * Turns a directory's `tables.list` into a set of mapped, parsed tables and answers reference
 * lookups from them as if they were one table. Opening reads the list, maps and parses the tables
 * in list order, and starts over from the list when one has vanished. The resulting vector runs
 * from oldest to newest, and both kinds of reading rest on that order: a lookup walks it backwards
 * and stops at the first record of the name, while a listing merges one cursor per table and
 * breaks ties by the higher index. Errors from a table are reworded to name its path.
 */
#include "reftable_stack.hpp"

#include "lib_git/quote.hpp"

namespace lib_git {

namespace {

// One line per table, each a name of some 40 bytes.
constexpr std::uint64_t k_max_tables_list_size = 1024 * 1024;

// A table name from the list: git's are "<min>-<max>-<random>.ref"; one
// that could lead out of the directory is damage.
bool is_valid_table_name(std::string_view name)
{
    // Refusing a leading dot rules out "." and "..". A '/' could lead into another directory, and
    // at the start of the name it would make `dir / name` drop `dir` altogether.
    return !name.empty() && !name.starts_with('.') && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string list_failure_text(const std::filesystem::path& path, const ReadFailure& failure)
{
    return read_failure_text(failure, path, k_max_tables_list_size,
                             "The reference table list " + quoted_form(path.string()) +
                                 " could not be read: ");
}

} // namespace

std::string damaged_table_text(const std::filesystem::path& path, std::string_view what)
{
    return "The reference table " + quoted_form(path.string()) +
           " is damaged: " + std::string(what);
}

Result<std::optional<std::vector<ReftableStack::Table>>>
ReftableStack::open_tables(const std::filesystem::path& dir, std::string_view list,
                           HashAlgorithm hash, std::filesystem::path& missing)
{
    std::vector<Table> tables;
    while (!list.empty()) {
        const auto end = list.find('\n');
        const std::string_view name = list.substr(0, end);
        // The newline goes with its name, so "a.ref\nb.ref\n" gives two names and no empty third
        // one, and a last line without a newline still counts. A blank line in between gives an
        // empty name, which is refused below.
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        // Tested before the push: the 1,000th name still passes, and the 1,001st fails before its
        // file is mapped.
        if (tables.size() == k_max_reftable_tables)
            return fail(damaged_table_text(dir / "tables.list", "it names more than 1,000 tables"));
        if (!is_valid_table_name(name))
            return fail(damaged_table_text(dir / "tables.list",
                                           "it names an invalid table " + quoted_form(name)));
        std::filesystem::path path = dir / name;
        auto file = MappedFile::map(path);
        if (!file) {
            if (is_missing_error(file.error())) {
                // Only a vanished file leads to another read of the list; the tables mapped so far
                // are dropped, since the new list may name others. Other failures end the open.
                missing = std::move(path);
                return std::nullopt;
            }
            return fail("The reference table " + quoted_form(path.string()) +
                        " could not be read: " + os_error_text(file.error()));
        }
        auto table = ReftableTable::parse(file->bytes(), hash);
        if (!table) return fail(damaged_table_text(path, table.error().message));
        // The parsed table reads from the mapped bytes, so the mapping is kept beside it for as
        // long as the table is used.
        tables.push_back(Table{std::move(path), std::move(*file), std::move(*table)});
    }
    return tables;
}

Result<ReftableStack> ReftableStack::open(const std::filesystem::path& dir, HashAlgorithm hash,
                                          const std::function<void()>& after_list_read)
{
    const std::filesystem::path list_path = dir / "tables.list";
    std::filesystem::path missing;
    // The first read plus 3 rereads: at most four passes.
    for (int read = 0; read <= k_max_tables_list_rereads; ++read) {
        const auto list = read_small_file(list_path, k_max_tables_list_size);
        if (!list) {
            if (list.error().kind == ReadFailureKind::Missing) return ReftableStack(dir, {});
            return fail(list_failure_text(list_path, list.error()));
        }
        if (after_list_read) after_list_read();
        LIB_GIT_TRY_ASSIGN(auto tables, open_tables(dir, *list, hash, missing));
        if (tables) return ReftableStack(dir, std::move(*tables));
    }
    // Reached only when the last pass also met a vanished table, so `missing` holds the path from
    // that pass.
    return fail(damaged_table_text(missing, "tables.list names it, but it is missing"));
}

Result<std::optional<RefRecord>> ReftableStack::find(std::string_view name) const
{
    for (auto table = m_tables.rbegin(); table != m_tables.rend(); ++table) {
        auto record = table->table.find(name);
        if (!record) return fail(damaged_table_text(table->path, record.error().message));
        if (!*record) continue;
        // A deletion ends the search instead of moving on; an older table may still hold the name,
        // and going on would bring it back.
        if ((*record)->type == RefValueType::Deletion) return std::nullopt;
        return record;
    }
    return std::nullopt;
}

Result<void> ReftableStack::for_each(std::string_view prefix,
                                     const std::function<bool(const RefRecord&)>& visit) const
{
    // One cursor per table, each on its next record below the prefix; the
    // smallest name goes next, from the newest table that has it.
    struct Source {
        ReftableCursor cursor;
        RefRecord record;
        bool live = false;
    };
    std::vector<Source> sources;
    sources.reserve(m_tables.size());
    const auto advance = [&](std::size_t i) -> Result<void> {
        Source& source = sources[i];
        auto more = source.cursor.next(source.record);
        if (!more) return fail(damaged_table_text(m_tables[i].path, more.error().message));
        // Names within a table ascend, so the first one without the prefix ends that table's
        // share, and the source is not advanced again.
        source.live = *more && source.record.name.starts_with(prefix);
        return {};
    };
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
        auto cursor = m_tables[i].table.seek(prefix);
        if (!cursor) return fail(damaged_table_text(m_tables[i].path, cursor.error().message));
        // Pushed before advancing, because `advance` reaches the source by its index.
        sources.push_back(Source{std::move(*cursor), {}, false});
        LIB_GIT_TRY(advance(i));
    }

    // For example, an older table with a and b and a newer one with a deletion of b and then c: a
    // is visited, b is won by the deletion and passed over in both tables, then c is visited.
    for (;;) {
        std::optional<std::size_t> next;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (!sources[i].live) continue;
            // Later tables are newer: on equal names the later one wins.
            if (!next || sources[i].record.name <= sources[*next].record.name) next = i;
        }
        if (!next) return {};
        // A reference into the source itself: it stays good while the others advance, and
        // advancing the winner overwrites it.
        const RefRecord& winner = sources[*next].record;
        if (winner.type != RefValueType::Deletion && !visit(winner)) return {};
        // Every table's record of that name is done with, the winner's last,
        // since the others are compared with it.
        for (std::size_t i = 0; i < sources.size(); ++i)
            if (i != *next && sources[i].live && sources[i].record.name == winner.name)
                LIB_GIT_TRY(advance(i));
        LIB_GIT_TRY(advance(*next));
    }
}

} // namespace lib_git
