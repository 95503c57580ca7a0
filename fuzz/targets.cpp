/*
 * Builds one constant table from target_list.def, shared by listing and lookup by name, and aborts
 * on failed checks.
 */
#include "targets.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace vaskelo_fuzz {

namespace {

// An entry foo becomes {"foo", fuzz_foo}, so name and function always match.
constexpr std::array k_targets{
#define VASKELO_FUZZ_TARGET(name) Target{#name, fuzz_##name},
#include "target_list.def"
#undef VASKELO_FUZZ_TARGET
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
    // Standard error is unbuffered, so the reason is out before abort().
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace vaskelo_fuzz
