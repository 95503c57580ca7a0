#include "body.hpp"

namespace vaskelo {

lib_git::Result<void> run_body()
{
    // Discovering and opening the repository and listing the outgoing
    // commits join here as those units land; until then a run does nothing.
    return {};
}

} // namespace vaskelo
