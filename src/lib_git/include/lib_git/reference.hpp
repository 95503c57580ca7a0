// A reference as the store gives it, apart from how it was read.
#pragma once

#include "lib_git/object_id.hpp"

#include <optional>
#include <string>
#include <variant>

namespace lib_git {

// How a repository stores its references (extensions.refStorage): loose
// files and the packed-references file, or a stack of reference tables.
enum class RefStorage { Files, Reftable };

// A reference as stored: a direct target (an object id) or a symbolic one
// (the full name of another reference). Names are full names as stored, the
// namespace prefix included; symbolic targets are names of the same kind.
struct Reference {
    std::string name;
    std::variant<ObjectId, std::string> target;
    // What the packed-references file records as the first object that is
    // not a tag, when the reference comes from there and points to a tag.
    // Peeling uses it to avoid reading tag objects.
    std::optional<ObjectId> peeled;
};

} // namespace lib_git
