// The fuzz targets: one entry point per parser of data that comes from disk
// or from the environment. The same entry points serve the libFuzzer drivers
// of the clang build and the corpus replay test of the ordinary build.
//
// An entry point must accept any bytes. It returns normally when the parser
// rejects them with an error value; it aborts, through check(), when a parser
// breaks a promise its header makes about what it returns.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vaskelo_fuzz {

using Input = std::span<const std::uint8_t>;
using EntryPoint = void (*)(Input);

struct Target {
    std::string_view name; // also the name of its corpus directory
    EntryPoint entry;
};

// Every target, in a fixed order.
std::span<const Target> all_targets();

// The target called `name`; nullptr when there is none.
const Target* find_target(std::string_view name);

// Aborts with `what` on the standard error stream unless `condition` holds,
// so that both libFuzzer and a test see a crash with a reason.
void check(bool condition, const char* what);

// The input as text, for the parsers that take text.
inline std::string_view as_text(Input input)
{
    return {reinterpret_cast<const char*>(input.data()), input.size()};
}

// Inputs larger than this are not fed to parsers whose work grows with the
// declared sizes in the data, so that one run stays fast.
inline constexpr std::uint64_t k_max_object_size = std::uint64_t{1} << 20;

// The entry points, one per target of target_list.def.
#define VASKELO_FUZZ_TARGET(name) void fuzz_##name(Input input);
#include "target_list.def"
#undef VASKELO_FUZZ_TARGET

} // namespace vaskelo_fuzz
