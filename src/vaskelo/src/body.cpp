#include "body.hpp"

#include "lib_git/repository.hpp"

namespace vaskelo {

lib_git::Result<void> run_body()
{
    const auto repository = lib_git::discover_and_open();
    if (!repository) return std::unexpected(repository.error());
    // Listing the outgoing commits joins here when that unit lands.
    return {};
}

} // namespace vaskelo
