// The remote-tracking tip set: the objects that the references under
// "refs/remotes/" peel to. The outgoing walk stops at the first of them.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/repository.hpp"

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace vaskelo {

// A set of ids in one flat table (open addressing, linear probing), so that
// a hundred thousand tips cost no allocation each and the walk's membership
// test touches one or two slots.
class RemoteTipSet {
public:
    void insert(const lib_git::CommitId& id);
    // Sizes the table once for `count` ids, so that inserting them moves
    // nothing; a table that is large enough already is kept.
    void reserve(std::size_t count);
    bool contains(const lib_git::CommitId& id) const;
    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }

private:
    std::size_t slot_of(const lib_git::CommitId& id) const;
    void rehash(std::size_t slot_count);

    std::vector<lib_git::CommitId> m_slots;
    std::vector<unsigned char> m_used; // one flag per slot
    std::size_t m_size = 0;
};

// Takes each warning as it comes, whole.
using WarningSink = std::function<void(std::string_view warning)>;

// Peels every reference under "refs/remotes/" and collects the ids. A
// reference that cannot be read or peeled is left out, with a warning handed
// to `warn` at once; a set left empty is the error "no remote branches
// configured".
lib_git::Result<RemoteTipSet> collect_remote_tips(const lib_git::Repository& repo,
                                                  const WarningSink& warn);

} // namespace vaskelo
