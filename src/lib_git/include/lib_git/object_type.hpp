// The four kinds of Git object, their names as Git writes them, the
// largest object this library reads, and an object as a read gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lib_git {

// Commits and tags, the objects we read whole, never come near this; a
// larger declared size means a damaged or hostile store, and is refused
// before any allocation is sized from it.
inline constexpr std::uint64_t k_max_object_size = std::uint64_t{1} << 30;

// The values are the type numbers of pack entries.
enum class ObjectType : std::uint8_t { Commit = 1, Tree = 2, Blob = 3, Tag = 4 };

// What a header read gives: the type and the declared size.
struct ObjectHeader {
    ObjectType type;
    std::uint64_t size;
};

struct Object {
    ObjectType type;
    std::vector<std::uint8_t> data;
};

// "commit", "tree", "blob" or "tag".
inline std::string_view object_type_name(ObjectType type)
{
    switch (type) {
    case ObjectType::Commit:
        return "commit";
    case ObjectType::Tree:
        return "tree";
    case ObjectType::Blob:
        return "blob";
    case ObjectType::Tag:
        return "tag";
    }
    return "unknown";
}

// The inverse of object_type_name(); nullopt for any other text.
inline std::optional<ObjectType> parse_object_type(std::string_view name)
{
    for (auto type : {ObjectType::Commit, ObjectType::Tree, ObjectType::Blob, ObjectType::Tag})
        if (object_type_name(type) == name) return type;
    return std::nullopt;
}

} // namespace lib_git
