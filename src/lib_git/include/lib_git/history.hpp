// The history of an opened repository as a listing reads it: the
// commit-graph, where the core.commitGraph setting lets it in and the
// repository has a usable one, the shallow list, and the readers of parents
// and dates over the object database. The setting is read before the
// configuration settles (ProvisionalSetting::CommitGraph), so the answer may
// change once it has: settle() tells when, and reads the history again.
#pragma once

#include "lib_git/ancestry_search.hpp"
#include "lib_git/breadth_first_walk.hpp"
#include "lib_git/commit_graph.hpp"
#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_id_list.hpp"
#include "lib_git/repository.hpp"

#include <memory>

namespace lib_git {

// A walk from one commit and the search below the tips it is held back at,
// over one history.
struct HistoryWalk {
    BreadthFirstWalk walk;
    std::unique_ptr<AncestrySearch> search;
};

class History {
public:
    // The history under the setting read so far. `repo` outlives it.
    explicit History(const Repository& repo);

    bool has_graph() const { return m_graph != nullptr; }

    // Whether `id` is a commit of the graph (false without one). The
    // positions found are kept for the next walk()'s search, which would
    // read them from the graph's files again, while there are fewer than a
    // batch (k_mapped_batch): from then on the graph's pages are mapped, and
    // looking each tip up again costs less than keeping them all.
    bool knows(const ObjectId& id);

    // The walk from `start` and the search below `tips`, with the shallow
    // list as it is now. The search takes the positions knows() kept, which
    // are let go.
    Result<HistoryWalk> walk(const ObjectId& start, const ObjectIdList& tips);

    // Whether the settled configuration names another setting than the one
    // this history was read under: what was made of it may not stand.
    bool setting_changed(const Settled& settled) const;

    // Lets the graph's files go, for a caller that needs no history until
    // settle(): it may be some time.
    void release_graph() { m_graph.reset(); }

    // The history under the settled configuration. True when its answer
    // may differ from the one before: the setting changed, and a graph was
    // in use before or is now. Without a usable graph, both settings give
    // the same history.
    bool settle(const Settled& settled);

private:
    const Repository* m_repo;
    bool m_use_graph;
    bool m_had_graph = false; // whether the graph let go by release_graph() was there
    std::shared_ptr<const CommitGraph> m_graph;
    AncestrySearch::KnownPositions m_positions;
    bool m_keep_positions = true;

    void load_graph();
};

} // namespace lib_git
