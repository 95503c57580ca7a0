// Loose objects: one file per object, objects/<2 hex>/<38 hex>, holding one
// zlib stream that inflates to "<type> <size>\0" and the object's bytes.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"
#include "lib_git/inflate.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_type.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lib_git {

struct LooseHeader {
    ObjectType type = ObjectType::Blob;
    std::uint64_t size = 0;
    std::size_t length = 0; // header bytes, the terminating NUL included
};

// The file that holds `id` loosely in `objects_dir`.
std::filesystem::path loose_object_path(const std::filesystem::path& objects_dir,
                                        const ObjectId& id);

// The compressed bytes of the loose object file at `path`; nullopt when
// there is no such file.
Result<std::optional<std::string>> read_loose_file(const std::filesystem::path& path);

// Parses "<type> <size>\0" at the start of inflated bytes, which may be a
// prefix of the object.
Result<LooseHeader> parse_loose_header(Bytes inflated);

// The header of a loose object, inflating no more than the header needs.
Result<LooseHeader> inflate_loose_header(Bytes compressed, Inflater& inflater);

// The header, and the first `limit` bytes of the object (all of them when it
// is shorter) in `out`, inflating no more than those. The stream must hold
// them; what follows is not read.
Result<LooseHeader> inflate_loose_prefix(Bytes compressed, std::uint64_t limit, Inflater& inflater,
                                         std::vector<std::uint8_t>& out);

// The whole object: its bytes go to `out` (storage reused). The stream must
// inflate to exactly the header and the size it declares, and nothing may
// follow it.
Result<ObjectType> inflate_loose_object(Bytes compressed, Inflater& inflater,
                                        std::vector<std::uint8_t>& out);

} // namespace lib_git
