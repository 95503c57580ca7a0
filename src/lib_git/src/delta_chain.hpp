// Reading the objects that packs hold. An entry is either a whole object or
// a delta on a base: earlier in the same pack (OFS_DELTA) or named by id
// (REF_DELTA), in any pack or loose. A chain of deltas is followed inwards
// iteratively, newest entry first, to the object that ends it, then applied
// from that base outwards. The bases on the way are cached, so that the next
// object of the same chain starts where this one left off.
#pragma once

#include "delta_base_cache.hpp"
#include "lib_git/error.hpp"
#include "lib_git/inflate.hpp"
#include "lib_git/object_type.hpp"
#include "lib_git/pack.hpp"
#include "object_locator.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace lib_git {

// Reads reuse the buffers and the cache held inside; one reader serves one
// database.
class DeltaChainReader {
public:
    // REF_DELTA bases are looked up through `locator`; loose ones inflated
    // with `inflater`. A chain rebuilding more than `max_rebuilt_bytes` in
    // all is taken for damage.
    DeltaChainReader(ObjectLocator& locator, Inflater& inflater, std::uint64_t max_rebuilt_bytes);

    // The object at `where`, into `out`. When `wanted` is given and the
    // chain ends in an object of another type, only that type comes back,
    // and `out` holds nothing of use.
    Result<ObjectType> read(PackLocation where, std::vector<std::uint8_t>& out,
                            std::optional<ObjectType> wanted);

    // The first `limit` bytes of the object at `where` (all of it when it is
    // shorter). On the way inwards each delta says how much of its base the
    // start of its result copies from; then only those starts are rebuilt.
    // Nothing of it is cached: the bases are incomplete.
    Result<ObjectType> read_prefix(PackLocation where, std::uint64_t limit,
                                   std::vector<std::uint8_t>& out);

    // The size from the first entry (for a delta, the result size at the
    // start of its data); the type from the end of its chain, found by entry
    // headers alone.
    Result<ObjectHeader> read_header(PackLocation where);

private:
    // One delta of a chain: where it is and its parsed header.
    struct Link {
        PackLocation where;
        PackEntryHeader header;
    };
    // An entry that is a whole object, where a chain ends: its type, its
    // size, and its zlib stream (up to the pack's trailer).
    struct WholeEntry {
        PackLocation where;
        ObjectType type;
        std::uint64_t size;
        Bytes data;
    };
    // Where a chain ends: a cached object, a whole entry, or a loose base
    // (the one in `m_loose_base`). Nothing in it needs destroying, so that
    // handing it on costs no more than the values it holds.
    using ChainEnd = std::variant<const DeltaBaseCache::Entry*, WholeEntry, const LooseFile*>;
    // The object a chain ends in, read: its type, its bytes, and where it is
    // to be cached once a delta has been applied to it, if anywhere.
    struct Base {
        ObjectType type;
        Bytes bytes;
        std::optional<PackLocation> cache_as;
    };

    template <class EachDelta>
    Result<ChainEnd> walk(PackLocation where, const EachDelta& each_delta);
    Result<Location> delta_base(const Link& delta);

    Result<Base> read_base(const ChainEnd& end, std::optional<ObjectType> wanted,
                           std::vector<std::uint8_t>& target);
    Result<void> apply_chain(PackLocation object, const Base& innermost,
                             std::vector<std::uint8_t>& out);

    Result<ObjectHeader> read_base_prefix(const ChainEnd& end, std::uint64_t limit,
                                          std::vector<std::uint8_t>& target);
    Result<void> inflate_delta_prefix(const Link& link, std::uint64_t wanted);
    Result<void> apply_prefix_chain(std::uint64_t base_size, std::vector<std::uint8_t>& out);

    Result<std::uint64_t> result_size(const Link& delta);
    Result<ObjectHeader> header_of(const ChainEnd& end);

    ObjectLocator& m_locator;
    Inflater& m_inflater;
    std::uint64_t m_max_rebuilt_bytes;
    DeltaBaseCache m_cache;
    // The deltas of the chain being read, outermost first.
    std::vector<Link> m_chain;
    std::vector<std::uint8_t> m_base;
    std::vector<std::uint8_t> m_delta;
    std::vector<std::uint8_t> m_result;
    // Of a prefix read: how much of the result of each delta of `m_chain`
    // is needed.
    std::vector<std::uint64_t> m_wanted;
    LooseFile m_loose_base;
};

} // namespace lib_git
