/*
 * Resolves a reference in two separate walks: one follows symbolic names through the caller's
 * lookup, the other follows tags through the object database. Both are bounded by a step limit,
 * and both report through ResolveFailure, whose `missing` flag keeps an absent name or object
 * apart from one that could not be read.
 */
#include "ref_resolve.hpp"

#include "lib_git/odb.hpp"
#include "lib_git/quote.hpp"

#include <algorithm>
#include <vector>

namespace lib_git {

namespace {

constexpr std::string_view k_follow_text =
    "Could not follow a single level of a symbolic reference";

constexpr std::string_view k_resolve_text =
    "An error occurred when trying to resolve an object a reference points to";

// Tag chains cannot loop without a hash collision, but a damaged object store
// could claim one; no real chain comes near this length.
constexpr int k_max_tag_depth = 64;

std::unexpected<ResolveFailure> resolve_failure(Error error, bool missing = false)
{
    return std::unexpected(ResolveFailure{std::move(error), missing});
}

std::string object_not_found_text(const ObjectId& id, std::string_view name)
{
    return "Object " + id.hex() + " as referred to by " + quoted_form(name) + " could not be found";
}

ResolveResult<std::optional<ObjectType>> peel_type(const TypeResult& type)
{
    if (!type)
        return resolve_failure(
            Error{std::string(k_resolve_text), std::make_shared<const Error>(type.error())});
    return *type;
}

// An absent object is a success holding nullopt; an error means the lookup itself failed, which
// peel_type() wraps as the cause of a resolve failure.
TypeResult type_of(const ObjectDatabase& odb, const ObjectId& id)
{
    LIB_GIT_TRY_ASSIGN(const auto header, odb.find_header(id));
    if (!header) return std::nullopt;
    return header->type;
}

// The object a tag names, read from the start of the tag object `id`; the
// database reads each tag once, however many references name it.
ResolveResult<ObjectId> tag_target(const ObjectDatabase& odb, const ObjectId& id)
{
    auto tag = odb.find_tag(id);
    if (!tag)
        return resolve_failure(
            Error{std::string(k_resolve_text), std::make_shared<const Error>(tag.error())});
    if (!*tag) return resolve_failure(Error{std::string(k_resolve_text), nullptr});
    return (*tag)->object;
}

} // namespace

ResolveResult<Reference> follow_symbolic(Reference reference, int max_steps,
                                         const SymbolicLookup& lookup)
{
    std::vector<std::string> seen{reference.name};
    for (int step = 1; std::holds_alternative<std::string>(reference.target); ++step) {
        const std::string target = std::get<std::string>(reference.target);
        // Checked before the lookup: with `max_steps` 5, four targets are looked up, and a fourth
        // that is still symbolic fails here.
        if (step == max_steps)
            return resolve_failure(Error{"Refusing to follow more than " +
                                             std::to_string(max_steps) + " levels of indirection",
                                         nullptr});
        // For a -> b -> a, `seen` holds a and b when a comes up again, so the cycle is reported
        // without another lookup.
        if (std::find(seen.begin(), seen.end(), target) != seen.end())
            return resolve_failure(
                Error{"Aborting due to reference cycle with first seen path being " +
                          quoted_form(lookup.file_of(target).string()),
                      nullptr});
        auto next = lookup.find(target);
        if (!next) return resolve_failure(std::move(next.error()));
        if (!*next)
            return std::unexpected(
                ResolveFailure{Error{std::string(k_follow_text), nullptr}, true, target});
        seen.push_back(target);
        reference = std::move(**next);
    }
    return reference;
}

ResolveResult<ObjectId> peel_object(const ObjectDatabase& odb, ObjectId id,
                                    std::optional<ObjectId> hint, std::string_view name,
                                    const KnownTypes& known)
{
    // The bound is inclusive because the last pass checks what the 64th tag names: 64 tags
    // resolve, 65 fail.
    for (int depth = 0; depth <= k_max_tag_depth; ++depth) {
        const bool first = depth == 0;
        // The types found ahead describe only the starting id and its hint, so later passes must
        // ask the database.
        LIB_GIT_TRY_ASSIGN(const auto type,
                           peel_type(first && known.object ? *known.object : type_of(odb, id)));
        // After the first pass `id` is a tag's target, so the text gives the object that is
        // absent, not the one the reference names.
        if (!type) return resolve_failure(Error{object_not_found_text(id, name), nullptr}, true);
        if (*type != ObjectType::Tag) return id;
        if (hint) {
            const TypeResult hinted = first && known.peeled ? *known.peeled : type_of(odb, *hint);
            // A hint that is absent, unreadable or itself a tag is no failure: it is dropped after
            // this one try and the tags are read instead.
            if (hinted && *hinted && **hinted != ObjectType::Tag) return *hint;
            hint.reset();
        }
        LIB_GIT_TRY_ASSIGN(id, tag_target(odb, id));
    }
    return resolve_failure(
        Error{"Refusing to follow more than " + std::to_string(k_max_tag_depth) + " levels of tags",
              nullptr});
}

} // namespace lib_git
