#include "delta_chain.hpp"

#include "lib_git/delta.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace lib_git {

namespace {

// Git writes chains of at most 4095 deltas; a longer chain is damaged or
// loops through REF_DELTA bases.
constexpr std::size_t k_max_delta_chain = 10000;
// The two sizes at the start of a delta take at most 10 bytes each.
constexpr std::size_t k_delta_header_prefix = 20;

// "could not read the object at offset <offset> of '<pack>': " and the
// cause's message, keeping the cause.
Error entry_error(const PackLocation& where, const Error& cause)
{
    std::string message = "could not read the object at offset ";
    message += std::to_string(where.offset);
    message += " of '";
    message += where.pack->pack_path().string();
    message += "': ";
    message += cause.message;
    return Error{std::move(message), std::make_shared<const Error>(cause)};
}

Error entry_error(const PackLocation& where, std::string reason)
{
    return entry_error(where, Error{std::move(reason), nullptr});
}

} // namespace

DeltaChainReader::DeltaChainReader(ObjectLocator& locator, Inflater& inflater,
                                   std::uint64_t max_rebuilt_bytes)
    : m_locator(locator), m_inflater(inflater), m_max_rebuilt_bytes(max_rebuilt_bytes)
{
}

// Follows the chain of the entry at `where` inwards to the object that ends
// it, noting each delta on the way in `m_chain` and handing it to
// `each_delta`, which may fail the read.
template <class EachDelta>
Result<DeltaChainReader::ChainEnd> DeltaChainReader::walk(PackLocation where,
                                                          const EachDelta& each_delta)
{
    m_chain.clear();
    PackLocation current = where;
    for (;;) {
        if (const auto* cached = m_cache.find(current.pack, current.offset)) return cached;
        LIB_GIT_TRY_ASSIGN(const Bytes pack, current.pack->data());
        const auto header = parse_entry_header(pack, current.offset, current.pack->hash());
        if (!header) return std::unexpected(entry_error(current, header.error()));
        if (const auto type = object_type_of(header->kind))
            return WholeEntry{current, *type, header->size,
                              entry_data(pack, header->data_offset, current.pack->hash())};

        if (m_chain.size() == k_max_delta_chain)
            return std::unexpected(entry_error(where, "delta chain is too long or loops"));
        m_chain.push_back({current, *header});
        LIB_GIT_TRY(each_delta(m_chain.back()));
        LIB_GIT_TRY_ASSIGN(Location base, delta_base(m_chain.back()));
        if (const auto* packed = std::get_if<PackLocation>(&base)) {
            current = *packed;
            continue;
        }
        m_loose_base = std::get<LooseFile>(std::move(base));
        return &m_loose_base;
    }
}

// Where the base of `delta` lives: an OFS_DELTA base is earlier in the same
// pack; a REF_DELTA base may be in any pack, or loose.
Result<Location> DeltaChainReader::delta_base(const Link& delta)
{
    if (delta.header.kind == PackEntryKind::OfsDelta)
        return Location{PackLocation{delta.where.pack, delta.header.base_offset}};
    LIB_GIT_TRY_ASSIGN(auto found, m_locator.locate(delta.header.base_id, false));
    if (!found)
        return std::unexpected(
            entry_error(delta.where, "delta base " + delta.header.base_id.hex() + " is missing"));
    return std::move(*found);
}

Result<ObjectType> DeltaChainReader::read(PackLocation where, std::vector<std::uint8_t>& out,
                                          std::optional<ObjectType> wanted)
{
    LIB_GIT_TRY_ASSIGN(const ChainEnd& end,
                       walk(where, [](const Link&) { return Result<void>{}; }));
    // With no delta to apply, the object goes straight to `out`.
    std::vector<std::uint8_t>& target = m_chain.empty() ? out : m_base;
    LIB_GIT_TRY_ASSIGN(const Base base, read_base(end, wanted, target));
    if ((wanted && base.type != *wanted) || m_chain.empty()) return base.type;
    LIB_GIT_TRY(apply_chain(where, base, out));
    return base.type;
}

// The object that ends the chain, into `target` or, when a delta is to be
// applied to it, read in place from the cache. Of a type other than
// `wanted`, it is read no further than its type, where that shows first.
// Inline, as header_of(): on the path of every read, called from one place.
inline Result<DeltaChainReader::Base> DeltaChainReader::read_base(const ChainEnd& end,
                                                                  std::optional<ObjectType> wanted,
                                                                  std::vector<std::uint8_t>& target)
{
    if (const auto* cached = std::get_if<const DeltaBaseCache::Entry*>(&end)) {
        const DeltaBaseCache::Entry& entry = **cached;
        if ((wanted && entry.type != *wanted) || !m_chain.empty())
            return Base{entry.type, entry.data, std::nullopt};
        target.assign(entry.data.begin(), entry.data.end());
        return Base{entry.type, target, std::nullopt};
    }
    if (const auto* whole = std::get_if<WholeEntry>(&end)) {
        if (wanted && whole->type != *wanted) return Base{whole->type, {}, std::nullopt};
        if (whole->size > k_max_object_size)
            return std::unexpected(entry_error(whole->where, "object is too large"));
        const auto inflated = m_inflater.inflate_exact(whole->data, whole->size, target);
        if (!inflated) return std::unexpected(entry_error(whole->where, inflated.error()));
        return Base{whole->type, target, whole->where};
    }
    LIB_GIT_TRY_ASSIGN(const ObjectType type,
                       std::get<const LooseFile*>(end)->inflate(m_inflater, target));
    return Base{type, target, std::nullopt};
}

// Applies the deltas of `m_chain` from the innermost outwards to
// `innermost`, for the object at `object`. Each base used on the way is
// cached, keyed by where it lives in its pack; the innermost one only when
// it says where. Nothing is put in the cache before the first delta has been
// applied, so the innermost base may be read in place from there.
Result<void> DeltaChainReader::apply_chain(PackLocation object, const Base& innermost,
                                           std::vector<std::uint8_t>& out)
{
    Bytes base_bytes = innermost.bytes;
    std::optional<PackLocation> base_location = innermost.cache_as;
    std::uint64_t rebuilt = 0;
    for (std::size_t i = m_chain.size(); i-- > 0;) {
        const Link& link = m_chain[i];
        if (link.header.size > k_max_object_size)
            return std::unexpected(entry_error(link.where, "delta is too large"));
        LIB_GIT_TRY_ASSIGN(const Bytes pack, link.where.pack->data());
        const auto inflated = m_inflater.inflate_exact(
            entry_data(pack, link.header.data_offset, link.where.pack->hash()), link.header.size,
            m_delta);
        if (!inflated) return std::unexpected(entry_error(link.where, inflated.error()));
        // A damaged header, or a size no object may have, is left for
        // apply_delta() to report.
        if (const auto sizes = parse_delta_header(m_delta);
            sizes && sizes->result_size <= k_max_object_size) {
            rebuilt += sizes->result_size;
            if (rebuilt > m_max_rebuilt_bytes)
                return std::unexpected(entry_error(object, "delta chain rebuilds too much"));
        }
        std::vector<std::uint8_t>& target = i == 0 ? out : m_result;
        const auto applied = apply_delta(base_bytes, m_delta, target);
        if (!applied) return std::unexpected(entry_error(link.where, applied.error()));
        if (base_location)
            m_cache.put(base_location->pack, base_location->offset, innermost.type,
                        std::move(m_base));
        m_base.swap(m_result);
        if (m_result.capacity() == 0) m_result = m_cache.take_spare();
        base_bytes = m_base;
        base_location = link.where;
    }
    return {};
}

Result<ObjectType> DeltaChainReader::read_prefix(PackLocation where, std::uint64_t limit,
                                                 std::vector<std::uint8_t>& out)
{
    m_wanted.clear();
    std::uint64_t needed = limit; // of the object the walk has come to
    std::uint64_t rebuilt = 0;
    const auto narrow = [&](const Link& link) -> Result<void> {
        m_wanted.push_back(needed);
        LIB_GIT_TRY(inflate_delta_prefix(link, needed));
        const auto prefix = delta_prefix(m_delta, needed);
        if (!prefix) return std::unexpected(entry_error(link.where, prefix.error()));
        rebuilt += prefix->result_size;
        if (rebuilt > m_max_rebuilt_bytes)
            return std::unexpected(entry_error(where, "delta chain rebuilds too much"));
        needed = prefix->base_reach;
        return {};
    };
    LIB_GIT_TRY_ASSIGN(const ChainEnd& end, walk(where, narrow));
    std::vector<std::uint8_t>& target = m_chain.empty() ? out : m_base;
    LIB_GIT_TRY_ASSIGN(const ObjectHeader base, read_base_prefix(end, needed, target));
    LIB_GIT_TRY(apply_prefix_chain(base.size, out));
    return base.type;
}

// The first `limit` bytes of the object that ends the chain, into `target`;
// its type and whole size.
Result<ObjectHeader> DeltaChainReader::read_base_prefix(const ChainEnd& end, std::uint64_t limit,
                                                        std::vector<std::uint8_t>& target)
{
    if (const auto* cached = std::get_if<const DeltaBaseCache::Entry*>(&end)) {
        const DeltaBaseCache::Entry& entry = **cached;
        const auto size = std::min<std::uint64_t>(limit, entry.data.size());
        target.assign(entry.data.begin(), entry.data.begin() + static_cast<std::ptrdiff_t>(size));
        return ObjectHeader{entry.type, entry.data.size()};
    }
    if (const auto* whole = std::get_if<WholeEntry>(&end)) {
        if (whole->size > k_max_object_size)
            return std::unexpected(entry_error(whole->where, "object is too large"));
        const auto size = std::min(limit, whole->size);
        const auto inflated = m_inflater.inflate_prefix(whole->data, size, target);
        if (!inflated) return std::unexpected(entry_error(whole->where, inflated.error()));
        if (target.size() < size)
            return std::unexpected(
                entry_error(whole->where, "object data is shorter than its declared size"));
        return ObjectHeader{whole->type, whole->size};
    }
    LIB_GIT_TRY_ASSIGN(const LooseHeader loose,
                       std::get<const LooseFile*>(end)->inflate_prefix(limit, m_inflater, target));
    return ObjectHeader{loose.type, loose.size};
}

// Into `m_delta`: as much of the start of the delta at `link` as the first
// `wanted` bytes of its result need.
Result<void> DeltaChainReader::inflate_delta_prefix(const Link& link, std::uint64_t wanted)
{
    if (link.header.size > k_max_object_size)
        return std::unexpected(entry_error(link.where, "delta is too large"));
    LIB_GIT_TRY_ASSIGN(const Bytes pack, link.where.pack->data());
    const auto size = std::min(link.header.size, delta_prefix_size(wanted));
    const auto inflated = m_inflater.inflate_prefix(
        entry_data(pack, link.header.data_offset, link.where.pack->hash()), size, m_delta);
    if (!inflated) return std::unexpected(entry_error(link.where, inflated.error()));
    if (m_delta.size() < size)
        return std::unexpected(
            entry_error(link.where, "object data is shorter than its declared size"));
    return {};
}

// Rebuilds the starts that read_prefix() found needed, from the one of the
// innermost base, in `m_base` unless the chain is empty, outwards.
Result<void> DeltaChainReader::apply_prefix_chain(std::uint64_t base_size,
                                                  std::vector<std::uint8_t>& out)
{
    for (std::size_t i = m_chain.size(); i-- > 0;) {
        const Link& link = m_chain[i];
        LIB_GIT_TRY(inflate_delta_prefix(link, m_wanted[i]));
        std::vector<std::uint8_t>& target = i == 0 ? out : m_result;
        const auto applied = apply_delta_prefix(m_base, base_size, m_delta, m_wanted[i], target);
        if (!applied) return std::unexpected(entry_error(link.where, applied.error()));
        // Checked by apply_delta_prefix().
        base_size = parse_delta_header(m_delta)->result_size;
        m_base.swap(m_result);
    }
    return {};
}

Result<ObjectHeader> DeltaChainReader::read_header(PackLocation where)
{
    std::optional<std::uint64_t> size; // of the object at `where`, once it is known
    const auto note_size = [&](const Link& link) -> Result<void> {
        if (!size) {
            LIB_GIT_TRY_ASSIGN(size, result_size(link));
        }
        return {};
    };
    LIB_GIT_TRY_ASSIGN(const ChainEnd& end, walk(where, note_size));
    LIB_GIT_TRY_ASSIGN(const ObjectHeader base, header_of(end));
    return ObjectHeader{base.type, size.value_or(base.size)};
}

// The result size that the start of `delta`'s data declares.
Result<std::uint64_t> DeltaChainReader::result_size(const Link& delta)
{
    LIB_GIT_TRY_ASSIGN(const Bytes pack, delta.where.pack->data());
    std::array<std::uint8_t, k_delta_header_prefix> prefix{};
    const auto produced = m_inflater.inflate_prefix(
        entry_data(pack, delta.header.data_offset, delta.where.pack->hash()), prefix);
    if (!produced) return std::unexpected(entry_error(delta.where, produced.error()));
    const auto sizes = parse_delta_header(Bytes(prefix).first(*produced));
    if (!sizes) return std::unexpected(entry_error(delta.where, sizes.error()));
    return sizes->result_size;
}

// The type and size of the object that ends a chain, without inflating it.
inline Result<ObjectHeader> DeltaChainReader::header_of(const ChainEnd& end)
{
    if (const auto* cached = std::get_if<const DeltaBaseCache::Entry*>(&end))
        return ObjectHeader{(*cached)->type, (*cached)->data.size()};
    if (const auto* whole = std::get_if<WholeEntry>(&end))
        return ObjectHeader{whole->type, whole->size};
    LIB_GIT_TRY_ASSIGN(const LooseHeader loose,
                       std::get<const LooseFile*>(end)->inflate_header(m_inflater));
    return ObjectHeader{loose.type, loose.size};
}

} // namespace lib_git
