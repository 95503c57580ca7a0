// The object database of one repository: the packs and loose objects of its
// object directory and of the alternates it names.
//
// A facade over two units: object_locator.cpp finds where an object lies (a
// pack entry or a loose file), delta_chain.cpp reads pack entries through
// their delta chains. Loose files are inflated here, and tags read here from
// the start of their object.
#include "lib_git/odb.hpp"

#include "delta_chain.hpp"
#include "lib_git/alternates.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/inflate.hpp"
#include "lib_git/tag.hpp"
#include "object_locator.hpp"

#include <algorithm>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <variant>

namespace lib_git {

namespace {

// A tag starts with "object <hex id>\n" and "type <type>\n": 84 bytes at
// most, even with 64-digit ids and the longest type name. Peeling reads no
// more than this, however long the tag's message.
constexpr std::uint64_t k_tag_prefix_size = 256;

// A read that fails while git rewrites the store is tried again after each
// rewrite it saw (ObjectLocator::rescan_after_failure()). One more try is
// all a single repack needs; the rest are for a reader caught in several in
// a row, and the bound keeps a store that changes without end from holding a
// read forever.
constexpr int k_max_read_retries = 3;

std::string not_found_text(const ObjectId& id)
{
    return "An object with id " + id.hex() + " could not be found";
}

// The outcome of reading an object that must be a commit.
Result<void> require_commit(const ObjectId& id, const Result<std::optional<ObjectType>>& type)
{
    LIB_GIT_TRY(type);
    if (!*type) return fail(not_found_text(id));
    if (**type != ObjectType::Commit)
        return fail("Object named " + id.hex() +
                    " was supposed to be of kind commit, but was kind " +
                    std::string(object_type_name(**type)) + ".");
    return {};
}

// A commit too large for the memory at hand is reported as one that cannot
// be read, not as an abort; what was allocated for it is let go first.
std::unexpected<Error> out_of_memory(std::vector<std::uint8_t>& buffer)
{
    buffer = std::vector<std::uint8_t>();
    return fail("not enough memory to read the object");
}

// The positions of a batch that repeat an earlier position's id, found in
// one pass over the batch in full id order, where equal ids are neighbours.
class RepeatedIds {
public:
    // Whether the id at `order[n]` repeats the one before it; then it is
    // kept as a repeat of the first position naming that id.
    bool add(std::span<const ObjectId> ids, const std::vector<std::size_t>& order, std::size_t n)
    {
        const std::size_t i = order[n];
        if (n == 0 || ids[i] != ids[m_first]) {
            m_first = i;
            return false;
        }
        if (m_runs.empty() || m_runs.back().first != m_first)
            m_runs.push_back({m_first, m_positions.size(), m_positions.size()});
        m_positions.push_back(i);
        ++m_runs.back().end;
        return true;
    }

    // The repeats of position `first`, once every position is added.
    std::span<const std::size_t> of(std::size_t first)
    {
        if (m_runs.empty()) return {};
        if (!m_sorted) {
            std::sort(m_runs.begin(), m_runs.end(),
                      [](const Run& a, const Run& b) { return a.first < b.first; });
            m_sorted = true;
        }
        const auto run = std::lower_bound(m_runs.begin(), m_runs.end(), first,
                                          [](const Run& r, std::size_t i) { return r.first < i; });
        if (run == m_runs.end() || run->first != first) return {};
        return std::span(m_positions).subspan(run->begin, run->end - run->begin);
    }

private:
    struct Run {
        std::size_t first;
        std::size_t begin;
        std::size_t end;
    };
    std::size_t m_first = 0;
    std::vector<Run> m_runs;
    std::vector<std::size_t> m_positions;
    bool m_sorted = false;
};

} // namespace

struct ObjectDatabase::Impl {
    Impl(std::vector<std::filesystem::path> directories, HashAlgorithm hash,
         std::uint64_t max_rebuilt_bytes)
        : locator(std::move(directories), hash), packed(locator, inflater, max_rebuilt_bytes)
    {
    }

    ObjectLocator locator;
    Inflater inflater;
    DeltaChainReader packed;
    std::vector<std::uint8_t> tag_prefix;
    std::unordered_map<ObjectId, Result<std::optional<TagView>>, ObjectIdHash> tags;
    // The headers of the loose objects read so far, errors included: a
    // fetch leaves its few new commits loose, and thousands of references
    // may name each of them.
    std::unordered_map<ObjectId, Result<std::optional<ObjectHeader>>, ObjectIdHash> loose_headers;

    // The result of `read` after as many tries as the store's rewrites call
    // for; the last one stands.
    template <class Read> auto retried(const Read& read)
    {
        auto result = read();
        for (int retry = 0; !result && retry < k_max_read_retries && locator.rescan_after_failure();
             ++retry)
            result = read();
        return result;
    }

    Result<std::optional<ObjectType>> read(const ObjectId& id, std::vector<std::uint8_t>& out,
                                           std::optional<ObjectType> wanted)
    {
        return retried([&] { return read_once(id, out, wanted); });
    }
    Result<std::optional<ObjectType>> read_prefix(const ObjectId& id, std::uint64_t limit,
                                                  std::vector<std::uint8_t>& out)
    {
        return retried([&] { return read_prefix_once(id, limit, out); });
    }
    Result<std::optional<ObjectHeader>> read_header(const ObjectId& id)
    {
        if (const auto known = loose_headers.find(id); known != loose_headers.end())
            return known->second;
        return retried([&] { return read_header_once(id); });
    }
    Result<std::optional<TagView>> read_tag(const ObjectId& id);
    // ObjectDatabase::read_commits() over a span of ids or an ObjectIdList.
    template <class Ids>
    void read_commits(const Ids& ids, const std::function<bool(Result<Bytes>)>& visit);

    Result<std::optional<ObjectType>> read_once(const ObjectId& id, std::vector<std::uint8_t>& out,
                                                std::optional<ObjectType> wanted);
    Result<std::optional<ObjectType>> read_prefix_once(const ObjectId& id, std::uint64_t limit,
                                                       std::vector<std::uint8_t>& out);
    Result<std::optional<ObjectHeader>> read_header_once(const ObjectId& id);
    // The headers of `ids`, located in id order and read in pack order, each
    // handed to `found` with its position in `ids`. An id found in a pack
    // for which `skip(i)` holds is left unread, its entry not even located;
    // what no pack holds, or a pack
    // that is gone since held, takes the whole lookup, with its loose files,
    // rescan and errors.
    void read_headers(
        std::span<const ObjectId> ids, const std::function<bool(std::size_t)>& skip,
        const std::function<void(std::size_t, Result<std::optional<ObjectHeader>>)>& found);
};

void ObjectDatabase::Impl::read_headers(
    std::span<const ObjectId> ids, const std::function<bool(std::size_t)>& skip,
    const std::function<void(std::size_t, Result<std::optional<ObjectHeader>>)>& found)
{
    const bool large = ids.size() >= k_mapped_batch;
    if (large) locator.search_mapped_indexes();
    // Many references often name a few objects: in a large batch, which
    // sorted_by_id() orders in full, each id is looked up once and its answer
    // handed to every later position naming it.
    RepeatedIds repeats;
    const std::function<void(std::size_t, Result<std::optional<ObjectHeader>>)> answer =
        [&](std::size_t i, Result<std::optional<ObjectHeader>> header) {
            for (const std::size_t repeat : repeats.of(i)) found(repeat, header);
            found(i, std::move(header));
        };
    std::vector<PackLocation> locations;
    std::vector<std::size_t> located;
    std::vector<std::size_t> elsewhere;
    const std::vector<std::size_t> order = sorted_by_id(ids);
    bool first_skipped = false;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const std::size_t i = order[n];
        if (large && repeats.add(ids, order, n)) {
            // An id known to be a commit is answered by skip(), as its first was.
            if (first_skipped) skip(i);
            continue;
        }
        first_skipped = false;
        const auto entry = locator.find_entry_in_packs(ids[i]);
        if (!entry) {
            elsewhere.push_back(i);
            continue;
        }
        if (skip(i)) {
            first_skipped = true;
            continue;
        }
        const auto location = locator.location_of(*entry);
        if (!location) {
            elsewhere.push_back(i);
        } else {
            locations.push_back(*location);
            located.push_back(i);
        }
    }
    for (const std::size_t k : sorted_by_offset(locations)) {
        auto header = packed.read_header(locations[k]);
        if (header)
            answer(located[k], *header);
        else if (locations[k].pack->vanished())
            elsewhere.push_back(located[k]);
        else
            answer(located[k], std::unexpected(std::move(header.error())));
    }
    for (const std::size_t i : elsewhere) answer(i, read_header(ids[i]));
}

Result<std::optional<ObjectType>> ObjectDatabase::Impl::read_once(const ObjectId& id,
                                                                  std::vector<std::uint8_t>& out,
                                                                  std::optional<ObjectType> wanted)
{
    LIB_GIT_TRY_ASSIGN(const auto& where, locator.locate(id, true));
    if (!where) return std::nullopt;
    if (const auto* entry = std::get_if<PackLocation>(&*where))
        return packed.read(*entry, out, wanted);
    return std::get<LooseFile>(*where).inflate(inflater, out);
}

Result<std::optional<ObjectType>>
ObjectDatabase::Impl::read_prefix_once(const ObjectId& id, std::uint64_t limit,
                                       std::vector<std::uint8_t>& out)
{
    LIB_GIT_TRY_ASSIGN(const auto& where, locator.locate(id, true));
    if (!where) return std::nullopt;
    if (const auto* entry = std::get_if<PackLocation>(&*where))
        return packed.read_prefix(*entry, limit, out);
    LIB_GIT_TRY_ASSIGN(const LooseHeader header,
                       std::get<LooseFile>(*where).inflate_prefix(limit, inflater, out));
    return header.type;
}

Result<std::optional<ObjectHeader>> ObjectDatabase::Impl::read_header_once(const ObjectId& id)
{
    LIB_GIT_TRY_ASSIGN(const auto& where, locator.locate(id, true));
    if (!where) return std::nullopt;
    if (const auto* entry = std::get_if<PackLocation>(&*where)) return packed.read_header(*entry);
    const auto header = std::get<LooseFile>(*where).inflate_header(inflater);
    Result<std::optional<ObjectHeader>> answer = std::nullopt;
    if (header)
        answer = ObjectHeader{header->type, header->size};
    else
        answer = std::unexpected(header.error());
    return loose_headers.insert_or_assign(id, std::move(answer)).first->second;
}

// The start of the tag, and the whole of it only when the start does not
// parse: a start that holds both lines gives what the whole would give, and
// any failure is then the whole object's own.
Result<std::optional<TagView>> ObjectDatabase::Impl::read_tag(const ObjectId& id)
{
    if (const auto type = read_prefix(id, k_tag_prefix_size, tag_prefix); type && *type) {
        if (const auto tag = parse_tag(tag_prefix, locator.hash())) return *tag;
    }
    std::vector<std::uint8_t> whole;
    LIB_GIT_TRY_ASSIGN(const auto type, read(id, whole, std::nullopt));
    if (!type) return std::nullopt;
    return parse_tag(whole, locator.hash());
}

ObjectDatabase::ObjectDatabase(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
ObjectDatabase::ObjectDatabase(ObjectDatabase&&) noexcept = default;
ObjectDatabase& ObjectDatabase::operator=(ObjectDatabase&&) noexcept = default;
ObjectDatabase::~ObjectDatabase() = default;

Result<ObjectDatabase> ObjectDatabase::open(const std::filesystem::path& objects_dir,
                                            HashAlgorithm hash, std::uint64_t max_rebuilt_bytes)
{
    if (!lib_git::is_directory(objects_dir)) {
        std::string message = "'";
        message += objects_dir.string();
        message += "' wasn't a directory";
        return fail(std::move(message));
    }
    return ObjectDatabase(
        std::make_unique<Impl>(object_directories(objects_dir), hash, max_rebuilt_bytes));
}

HashAlgorithm ObjectDatabase::hash() const
{
    return m_impl->locator.hash();
}

Result<std::optional<Object>> ObjectDatabase::find(const ObjectId& id) const
{
    Object object{ObjectType::Blob, {}};
    LIB_GIT_TRY_ASSIGN(const auto type, m_impl->read(id, object.data, std::nullopt));
    if (!type) return std::nullopt;
    object.type = *type;
    return object;
}

Result<std::optional<Object>> ObjectDatabase::find_prefix(const ObjectId& id,
                                                          std::uint64_t size) const
{
    Object object{ObjectType::Blob, {}};
    LIB_GIT_TRY_ASSIGN(const auto type, m_impl->read_prefix(id, size, object.data));
    if (!type) return std::nullopt;
    object.type = *type;
    return object;
}

Result<std::optional<TagView>> ObjectDatabase::find_tag(const ObjectId& id) const
{
    if (const auto known = m_impl->tags.find(id); known != m_impl->tags.end()) return known->second;
    return m_impl->tags.emplace(id, m_impl->read_tag(id)).first->second;
}

Result<std::optional<ObjectHeader>> ObjectDatabase::find_header(const ObjectId& id) const
{
    return m_impl->read_header(id);
}

Result<std::optional<ObjectType>> ObjectTypes::at(std::size_t i) const
{
    const std::uint8_t code = m_codes[i];
    if (code == k_absent) return std::nullopt;
    if (code == k_failed) return std::unexpected(m_errors.at(i));
    return static_cast<ObjectType>(code);
}

void ObjectTypes::set(std::size_t i, Result<std::optional<ObjectHeader>> header)
{
    if (!header) {
        m_codes[i] = k_failed;
        m_errors.insert_or_assign(i, std::move(header.error()));
    } else {
        m_codes[i] = *header ? static_cast<std::uint8_t>((*header)->type) : k_absent;
    }
}

std::vector<Result<std::optional<ObjectHeader>>>
ObjectDatabase::find_headers(std::span<const ObjectId> ids) const
{
    std::vector<Result<std::optional<ObjectHeader>>> headers(ids.size(), std::nullopt);
    m_impl->read_headers(
        ids, [](std::size_t) { return false; },
        [&](std::size_t i, Result<std::optional<ObjectHeader>> header) {
            headers[i] = std::move(header);
        });
    return headers;
}

ObjectTypes
ObjectDatabase::find_types(std::span<const ObjectId> ids,
                           const std::function<bool(const ObjectId&)>& known_commit) const
{
    ObjectTypes types(ids.size());
    m_impl->read_headers(
        ids,
        [&](std::size_t i) {
            if (!known_commit || !known_commit(ids[i])) return false;
            types.set(i, ObjectType::Commit);
            return true;
        },
        [&](std::size_t i, Result<std::optional<ObjectHeader>> header) {
            types.set(i, std::move(header));
        });
    return types;
}

Result<Object> ObjectDatabase::read(const ObjectId& id) const
{
    LIB_GIT_TRY_ASSIGN(auto object, find(id));
    if (!object) return fail(not_found_text(id));
    return std::move(*object);
}

Result<Object> ObjectDatabase::read_commit(const ObjectId& id) const
{
    Object object{ObjectType::Commit, {}};
    LIB_GIT_TRY(read_commit_into(id, object.data));
    return object;
}

Result<void> ObjectDatabase::read_commit_into(const ObjectId& id,
                                              std::vector<std::uint8_t>& buffer) const
{
    try {
        return require_commit(id, m_impl->read(id, buffer, ObjectType::Commit));
    } catch (const std::bad_alloc&) {
        return out_of_memory(buffer);
    }
}

void ObjectDatabase::read_commits(std::span<const ObjectId> ids,
                                  const std::function<bool(Result<Bytes>)>& visit) const
{
    m_impl->read_commits(ids, visit);
}

void ObjectDatabase::read_commits(const ObjectIdList& ids,
                                  const std::function<bool(Result<Bytes>)>& visit) const
{
    m_impl->read_commits(ids, visit);
}

template <class Ids>
void ObjectDatabase::Impl::read_commits(const Ids& ids,
                                        const std::function<bool(Result<Bytes>)>& visit)
{
    const std::vector<std::optional<PackLocation>> found = locator.find_all_in_packs(ids);
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const ObjectId id = ids[i];
        // What the sweep did not find in a pack, could not locate there, or
        // found in a pack that is gone since, takes the whole lookup, with
        // its loose files, rescan and errors.
        const auto commit = [&]() -> Result<void> {
            try {
                auto type = found[i] ? packed.read(*found[i], buffer, ObjectType::Commit)
                                     : read(id, buffer, ObjectType::Commit);
                if (!type && found[i] && found[i]->pack->vanished())
                    type = read(id, buffer, ObjectType::Commit);
                return require_commit(id, type);
            } catch (const std::bad_alloc&) {
                return out_of_memory(buffer);
            }
        }();
        if (!visit(commit ? Result<Bytes>(Bytes(buffer)) : std::unexpected(commit.error()))) return;
    }
}

std::size_t ObjectDatabase::pack_index_count() const
{
    return m_impl->locator.pack_index_count();
}

} // namespace lib_git
