/*
 * Reads the "object" and "type" lines that open a tag, each step running only if the one before
 * succeeded, so one check covers every failure.
 */
#include "lib_git/tag.hpp"

#include "header_line.hpp"

namespace lib_git {

Result<TagView> parse_tag(Bytes data, HashAlgorithm hash)
{
    ByteReader reader(data);
    const auto object = take_id_line(reader, "object", hash);
    const auto type_name = object ? take_header_line(reader, "type") : std::nullopt;
    const auto type = type_name ? parse_object_type(*type_name) : std::nullopt;
    if (!type) return fail("object parsing failed");
    return TagView{*object, *type};
}

} // namespace lib_git
