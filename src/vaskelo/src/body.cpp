#include "body.hpp"

#include "lib_git/repository.hpp"
#include "outgoing.hpp"

namespace vaskelo {

RunResult<void> run_body(const lib_git::Environment& environment)
{
    LIB_GIT_TRY_ASSIGN(auto repository,
                       lib_git::discover_and_open(environment, lib_git::current_directory));
    return list_outgoing(repository);
}

} // namespace vaskelo
