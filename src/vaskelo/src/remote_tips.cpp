#include "remote_tips.hpp"

#include <cstdint>
#include <string>

namespace vaskelo {

namespace {

constexpr std::string_view k_remote_prefix = "refs/remotes/";

constexpr std::size_t k_initial_slots = 64;
// 2^64 divided by the golden ratio: multiplying by it spreads nearby keys.
constexpr std::uint64_t k_spread = 0x9e3779b97f4a7c15ULL;

} // namespace

// Ids are SHA-1 digests, so their first bytes are as good as any hash; the
// multiplication spreads them over the high bits the table index takes.
std::size_t RemoteTipSet::slot_of(const lib_git::CommitId& id) const
{
    const std::uint64_t hash = lib_git::ObjectIdHash{}(id);
    const std::uint64_t mixed = hash * k_spread;
    return static_cast<std::size_t>(mixed >> 32) & (m_slots.size() - 1);
}

bool RemoteTipSet::contains(const lib_git::CommitId& id) const
{
    if (m_slots.empty()) return false;
    for (std::size_t slot = slot_of(id); m_used[slot]; slot = (slot + 1) & (m_slots.size() - 1))
        if (m_slots[slot] == id) return true;
    return false;
}

void RemoteTipSet::insert(const lib_git::CommitId& id)
{
    // At most half full, so that probe runs stay short.
    if (2 * (m_size + 1) > m_slots.size())
        rehash(m_slots.empty() ? k_initial_slots : 2 * m_slots.size());
    std::size_t slot = slot_of(id);
    for (; m_used[slot]; slot = (slot + 1) & (m_slots.size() - 1))
        if (m_slots[slot] == id) return;
    m_slots[slot] = id;
    m_used[slot] = 1;
    ++m_size;
}

void RemoteTipSet::reserve(std::size_t count)
{
    std::size_t slot_count = k_initial_slots;
    while (slot_count < 2 * count) slot_count *= 2;
    if (slot_count > m_slots.size()) rehash(slot_count);
}

// Moves every id into a table of `slot_count` slots, a power of two.
void RemoteTipSet::rehash(std::size_t slot_count)
{
    const std::vector<lib_git::CommitId> old_slots = std::move(m_slots);
    const std::vector<unsigned char> old_used = std::move(m_used);
    m_slots.assign(slot_count, lib_git::CommitId{});
    m_used.assign(slot_count, 0);
    m_size = 0;
    for (std::size_t i = 0; i < old_slots.size(); ++i)
        if (old_used[i]) insert(old_slots[i]);
}

lib_git::Result<RemoteTipSet> collect_remote_tips(const lib_git::Repository& repo,
                                                  const WarningSink& warn)
{
    const auto warn_of = [&](std::string_view what, const lib_git::Error& error) {
        warn(std::string(what) + error.message);
    };
    auto view = repo.refs.open_view();
    if (!view) return std::unexpected(view.error());

    // The ids are gathered first, so that the set is sized once.
    std::vector<lib_git::CommitId> ids;
    auto iterated = view->for_each_peeled(
        k_remote_prefix, repo.odb,
        [&](const lib_git::Result<lib_git::Reference>& item,
            const lib_git::Result<lib_git::CommitId>* peeled) {
            if (!item) {
                warn_of("failed to resolve remote branch reference: ", item.error());
                return;
            }
            if (!*peeled) {
                warn_of("failed to peel remote branch reference: ", peeled->error());
                return;
            }
            ids.push_back(**peeled);
        });
    if (!iterated) return std::unexpected(iterated.error());
    RemoteTipSet tips;
    tips.reserve(ids.size());
    for (const lib_git::CommitId& id : ids) tips.insert(id);
    if (tips.empty()) return lib_git::fail("no remote branches configured");
    return tips;
}

} // namespace vaskelo
