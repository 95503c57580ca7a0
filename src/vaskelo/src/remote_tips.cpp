/*
 * Gathers the ids that one family of references peels to. A single view of the references does the
 * walking and peeling, and the callback either appends the id or reports the failure and lets the
 * walk go on. Failing to open the view or to complete the walk ends the call with that error
 * instead.
 */
#include "remote_tips.hpp"

#include "commit_id.hpp"

#include <string>
#include <vector>

namespace vaskelo {

namespace {

constexpr std::string_view k_remote_prefix = "refs/remotes/";

} // namespace

lib_git::Result<RemoteTipSet> collect_remote_tips(const lib_git::Repository& repo,
                                                  const WarningSink& warn,
                                                  const KnownCommit& known_commit)
{
    const auto warn_of = [&](std::string_view what, const lib_git::Error& error) {
        warn(std::string(what) + error.message);
    };
    LIB_GIT_TRY_ASSIGN(const auto& view, repo.refs.open_view());

    RemoteTipSet tips(repo.odb.hash());
    LIB_GIT_TRY(view.for_each_peeled(
        k_remote_prefix, repo.odb, known_commit,
        [&](const lib_git::Result<lib_git::Reference>& item,
            const lib_git::Result<CommitId>* peeled) {
            if (!item) {
                warn_of("failed to resolve remote branch reference: ", item.error());
                return;
            }
            if (!*peeled) {
                warn_of("failed to peel remote branch reference: ", peeled->error());
                return;
            }
            tips.push_back(**peeled);
        }));
    // Also reached when references exist but each one failed above; their warnings have been
    // handed out by then.
    if (tips.empty()) return lib_git::fail("no remote branches configured");
    return tips;
}

} // namespace vaskelo
