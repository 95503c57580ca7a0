// Annotated tag objects: "object <id>", "type <kind>", then the tag name,
// the tagger and the message, of which only the first two are read.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_type.hpp"

namespace lib_git {

struct TagView {
    ObjectId object;
    ObjectType type;
};

// Fails with "object parsing failed" unless the tag starts with a valid
// object line, with an id of `hash`, and type line.
Result<TagView> parse_tag(Bytes data, HashAlgorithm hash);

} // namespace lib_git
