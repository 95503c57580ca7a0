// The libFuzzer entry of one target, chosen when the driver is built.
#include "targets.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const vaskelo_fuzz::Target* const target =
        vaskelo_fuzz::find_target(VASKELO_FUZZ_DRIVER_TARGET);
    vaskelo_fuzz::check(target != nullptr, "the driver names no known target");
    target->entry({data, size});
    return 0;
}
