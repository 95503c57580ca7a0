#include "targets.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace vaskelo_fuzz {

namespace {

constexpr std::array k_targets{
    Target{"config", fuzz_config},
    Target{"environment", fuzz_environment},
    Target{"link_files", fuzz_link_files},
    Target{"wildmatch", fuzz_wildmatch},
    Target{"config_load", fuzz_config_load},
    Target{"refname", fuzz_refname},
    Target{"loose_ref", fuzz_loose_ref},
    Target{"packed_refs", fuzz_packed_refs},
    Target{"pack_index", fuzz_pack_index},
    Target{"pack", fuzz_pack},
    Target{"delta", fuzz_delta},
    Target{"loose_object", fuzz_loose_object},
    Target{"commit", fuzz_commit},
    Target{"tag", fuzz_tag},
    Target{"commit_graph", fuzz_commit_graph},
    Target{"commit_graph_layers", fuzz_commit_graph_layers},
    Target{"commit_graph_chain", fuzz_commit_graph_chain},
    Target{"shallow", fuzz_shallow},
    Target{"commit_title", fuzz_commit_title},
};

} // namespace

std::span<const Target> all_targets()
{
    return k_targets;
}

const Target* find_target(std::string_view name)
{
    for (const Target& target : k_targets)
        if (target.name == name) return &target;
    return nullptr;
}

void check(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace vaskelo_fuzz
