// Resolving a reference to an object: following symbolic targets to a
// direct reference, then annotated tags to the first object that is not a
// tag. The reference store (refs.cpp) and the configuration's current branch
// follow chains through here; where a name is looked up is theirs to say.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_type.hpp"
#include "lib_git/reference.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lib_git {

class ObjectDatabase;

// Resolving fails either because something named is missing, which for HEAD
// means an unborn branch, or for any other reason.
struct ResolveFailure {
    Error error;
    bool missing = false;
    // When following a symbolic reference found nothing: the name it
    // reached, as stored.
    std::string missing_name = {};
};

template <class T> using ResolveResult = std::expected<T, ResolveFailure>;

// Where a chain of symbolic references is read from.
struct SymbolicLookup {
    // The reference `name`, nullopt when there is none.
    std::function<Result<std::optional<Reference>>(std::string_view name)> find;
    // The file of `name`, for the text of a cycle.
    std::function<std::filesystem::path(std::string_view name)> file_of;
};

// Follows symbolic targets from `reference` to a direct reference. A chain
// of up to `max_steps` - 1 steps resolves; one more step fails whatever the
// reference it would reach, and so does a name met twice.
ResolveResult<Reference> follow_symbolic(Reference reference, int max_steps,
                                         const SymbolicLookup& lookup);

using TypeResult = Result<std::optional<ObjectType>>;

// The object types of one reference, when they were found ahead: of the
// object it names, and of the object its packed entry records as peeled.
struct KnownTypes {
    std::optional<TypeResult> object;
    std::optional<TypeResult> peeled;
};

// Follows annotated tags from `id`, named by the reference `name`, to the
// first object that is not a tag. `hint` is what the packed-references file
// recorded for this chain; it is taken when it names an existing object that
// is not a tag, so the tag objects themselves need not be read.
ResolveResult<ObjectId> peel_object(const ObjectDatabase& odb, ObjectId id,
                                    std::optional<ObjectId> hint, std::string_view name,
                                    const KnownTypes& known = {});

} // namespace lib_git
