// Hand-made packs, pack indexes, deltas and loose objects for tests that
// need exact bytes: damaged ones above all, which git will not write.
#pragma once

#include "harness.hpp"
#include "lib_git/object_id.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <zlib.h>

namespace test_support {

using lib_git::ObjectId;

inline std::string zlib_deflate(std::string_view data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// Ids need not be hashes of anything here: nothing checks them.
inline ObjectId make_id(std::uint8_t first, std::uint8_t last = 0,
                        lib_git::HashAlgorithm hash = lib_git::HashAlgorithm::Sha1)
{
    ObjectId id;
    id.hash = hash;
    std::fill_n(id.bytes.begin(), id.size(), 0x11);
    id.bytes.front() = first;
    id.bytes[id.size() - 1] = last;
    return id;
}

inline std::string raw_id(const ObjectId& id)
{
    return std::string(reinterpret_cast<const char*>(id.bytes.data()), id.size());
}

inline std::string be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

inline std::string be64(std::uint64_t v)
{
    return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}

// Type in bits 4-6 of the first byte with the low four bits of the size,
// then 7 more bits per byte while the high bit is set.
inline std::string entry_header(unsigned kind, std::uint64_t size)
{
    std::string out;
    std::uint8_t byte = static_cast<std::uint8_t>(kind << 4 | (size & 0x0f));
    size >>= 4;
    while (size != 0) {
        out += static_cast<char>(byte | 0x80);
        byte = size & 0x7f;
        size >>= 7;
    }
    out += static_cast<char>(byte);
    return out;
}

// The backwards distance of an OFS_DELTA base, as git encodes it.
inline std::string ofs_distance(std::uint64_t distance)
{
    std::string reversed(1, static_cast<char>(distance & 0x7f));
    while (distance >>= 7) {
        --distance;
        reversed += static_cast<char>(0x80 | (distance & 0x7f));
    }
    return {reversed.rbegin(), reversed.rend()};
}

// A size at the start of a delta: little-endian base 128.
inline std::string delta_size(std::uint64_t size)
{
    std::string out;
    do {
        std::uint8_t byte = size & 0x7f;
        size >>= 7;
        if (size != 0) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (size != 0);
    return out;
}

// A copy instruction; a size of 0x10000 is written with no size bytes.
inline std::string copy_op(std::uint32_t offset, std::uint32_t size)
{
    std::string args;
    std::uint8_t command = 0x80;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t byte = (offset >> (8 * i)) & 0xff;
        if (byte != 0) {
            command |= 1 << i;
            args += static_cast<char>(byte);
        }
    }
    if (size != 0x10000) {
        for (int i = 0; i < 3; ++i) {
            const std::uint8_t byte = (size >> (8 * i)) & 0xff;
            if (byte != 0) {
                command |= 1 << (4 + i);
                args += static_cast<char>(byte);
            }
        }
    }
    return static_cast<char>(command) + args;
}

inline std::string insert_op(std::string_view text)
{
    return static_cast<char>(text.size()) + std::string(text);
}

inline std::string make_delta(std::uint64_t base_size, std::uint64_t result_size,
                              const std::vector<std::string>& ops)
{
    std::string out = delta_size(base_size) + delta_size(result_size);
    for (const auto& op : ops) out += op;
    return out;
}

// One entry of a hand-made pack; made by the functions below.
struct Entry {
    ObjectId id;
    unsigned kind = 3;              // 1 commit, 2 tree, 3 blob, 4 tag, 6 ofs-delta, 7 ref-delta
    std::string data;               // the object, or the delta
    std::size_t ofs_base = 0;       // kind 6: index of the base entry
    ObjectId ref_base;              // kind 7
    std::optional<std::string> raw; // when set, the entry's bytes as they are
};

inline Entry plain(const ObjectId& id, unsigned kind, std::string data)
{
    Entry entry;
    entry.id = id;
    entry.kind = kind;
    entry.data = std::move(data);
    return entry;
}

// A delta on the entry at index `base` of the same pack, which comes first.
inline Entry ofs_delta(const ObjectId& id, std::size_t base, std::string delta)
{
    Entry entry = plain(id, 6, std::move(delta));
    entry.ofs_base = base;
    return entry;
}

inline Entry ref_delta(const ObjectId& id, const ObjectId& base, std::string delta)
{
    Entry entry = plain(id, 7, std::move(delta));
    entry.ref_base = base;
    return entry;
}

inline Entry raw_entry(const ObjectId& id, std::string bytes)
{
    Entry entry;
    entry.id = id;
    entry.raw = std::move(bytes);
    return entry;
}

struct Pack {
    std::string pack;
    std::string index;
    std::vector<std::uint64_t> offsets; // of each entry, in entry order
};

inline const std::string k_pack_checksum(20, '\xab');

// The checksum make_pack() ends a pack of `hash` with.
inline std::string pack_checksum_of(lib_git::HashAlgorithm hash)
{
    return std::string(lib_git::id_size(hash), '\xab');
}

// A version 1 or 2 index of (id, offset) pairs, in any order. Its own
// checksum has the size of the pack's.
inline std::string make_index(std::vector<std::pair<ObjectId, std::uint64_t>> entries, int version,
                              const std::string& pack_checksum = k_pack_checksum)
{
    std::sort(entries.begin(), entries.end());
    std::string fanout;
    for (int byte = 0; byte < 256; ++byte) {
        const auto below = std::count_if(entries.begin(), entries.end(),
                                         [&](const auto& e) { return e.first.bytes[0] <= byte; });
        fanout += be32(static_cast<std::uint32_t>(below));
    }
    std::string out;
    if (version == 1) {
        out = fanout;
        for (const auto& [id, offset] : entries)
            out += be32(static_cast<std::uint32_t>(offset)) + raw_id(id);
    } else {
        out = std::string("\xfftOc", 4) + be32(2) + fanout;
        std::string crcs, offsets, large;
        for (const auto& [id, offset] : entries) {
            out += raw_id(id);
            crcs += be32(0);
            if (offset < 0x80000000u) {
                offsets += be32(static_cast<std::uint32_t>(offset));
            } else {
                offsets += be32(0x80000000u | static_cast<std::uint32_t>(large.size() / 8));
                large += be64(offset);
            }
        }
        out += crcs + offsets + large;
    }
    return out + pack_checksum + std::string(pack_checksum.size(), '\xcd');
}

inline Pack make_pack(const std::vector<Entry>& entries, int index_version = 2,
                      lib_git::HashAlgorithm hash = lib_git::HashAlgorithm::Sha1)
{
    Pack result;
    result.pack = "PACK" + be32(2) + be32(static_cast<std::uint32_t>(entries.size()));
    std::vector<std::pair<ObjectId, std::uint64_t>> index_entries;
    for (const auto& entry : entries) {
        const std::uint64_t offset = result.pack.size();
        result.offsets.push_back(offset);
        index_entries.emplace_back(entry.id, offset);
        if (entry.raw) {
            result.pack += *entry.raw;
            continue;
        }
        result.pack += entry_header(entry.kind, entry.data.size());
        if (entry.kind == 6)
            result.pack += ofs_distance(offset - result.offsets.at(entry.ofs_base));
        if (entry.kind == 7) result.pack += raw_id(entry.ref_base);
        result.pack += zlib_deflate(entry.data);
    }
    result.pack += pack_checksum_of(hash);
    result.index = make_index(std::move(index_entries), index_version, pack_checksum_of(hash));
    return result;
}

// Writes `pack` as objects_dir/pack/<name>.pack and .idx.
inline void install_pack(const std::filesystem::path& objects_dir, const std::string& name,
                         const Pack& pack)
{
    test_support::write_file(objects_dir / "pack" / (name + ".pack"), pack.pack);
    test_support::write_file(objects_dir / "pack" / (name + ".idx"), pack.index);
}

// A loose object file holding `inflated` (header included) compressed.
inline void install_loose(const std::filesystem::path& objects_dir, const ObjectId& id,
                          std::string_view inflated)
{
    const std::string hex = id.hex();
    test_support::write_file(objects_dir / hex.substr(0, 2) / hex.substr(2),
                             zlib_deflate(inflated));
}

} // namespace test_support
