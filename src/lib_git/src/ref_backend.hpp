// The seam below RefStore: where references are stored. A backend answers
// by name and by prefix; following symbolic references and peeling stay
// above it (refs.cpp), alike for every backend.
//   files:    loose files and the packed-references file (files_ref_backend.hpp)
//   reftable: the stack of reference tables (reftable_ref_backend.hpp)
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/ref_read_hooks.hpp"
#include "lib_git/reference.hpp"
#include "ref_resolve.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lib_git {

class ObjectDatabase;

// What for_each() needs to look the objects of many references up at once.
struct BatchLookup {
    const ObjectDatabase& odb;
    // As RefView::for_each_peeled()'s; may be empty.
    const std::function<bool(const ObjectId&)>& known_commit;
};

class RefBackend {
public:
    virtual ~RefBackend() = default;

    // Reads what every view of the store shares, once per store (the
    // packed-references snapshot, the table stack); a view is opened only
    // when this succeeds.
    virtual Result<void> prepare() const = 0;

    // HEAD of the Git directory, nullopt when there is none; a HEAD that
    // cannot be read fails in the backend's words.
    virtual Result<std::optional<Reference>> head() const = 0;

    // The reference `name` (a full name as stored, or HEAD), nullopt when
    // there is none, as symbolic references are followed to it.
    virtual Result<std::optional<Reference>> find(std::string_view name) const = 0;

    // Where `name` is stored, for texts that name it.
    virtual std::filesystem::path file_of(std::string_view name) const = 0;

    // Visits every reference whose full name begins with `full_prefix`. An
    // item that cannot be read is visited as an error value; a failure to
    // start, or one that ends the iteration, is returned. With `batch`, the
    // objects the backend can look up ahead, as one batch, come with their
    // types in `known`.
    virtual Result<void>
    for_each(std::string_view full_prefix, const BatchLookup* batch,
             const std::function<void(const Result<Reference>&, const KnownTypes& known)>& visit)
        const = 0;
};

} // namespace lib_git
