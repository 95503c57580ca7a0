#include "remote_tips.hpp"

#include "lib_cli/logger.hpp"

namespace vaskelo {

namespace {

constexpr std::string_view k_remote_prefix = "refs/remotes/";

void warn(std::string_view what, const lib_git::Error& error)
{
    LIB_CLI_LOG(lib_cli::LogLevel::Warn, "vaskelo", std::string(what) + error.message);
}

} // namespace

lib_git::Result<RemoteTipSet> collect_remote_tips(const lib_git::Repository& repo)
{
    auto view = repo.refs.open_view();
    if (!view) return std::unexpected(view.error());

    RemoteTipSet tips;
    auto iterated = view->for_each(k_remote_prefix, [&](lib_git::Result<lib_git::Reference> item) {
        if (!item) {
            warn("failed to resolve remote branch reference: ", item.error());
            return;
        }
        auto id = view->peel(*item, repo.odb);
        if (!id) {
            warn("failed to peel remote branch reference: ", id.error());
            return;
        }
        tips.insert(*id);
    });
    if (!iterated) return std::unexpected(iterated.error());
    if (tips.empty()) return lib_git::fail("no remote branches configured");
    return tips;
}

} // namespace vaskelo
