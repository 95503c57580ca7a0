#include "body.hpp"

#include "lib_git/repository.hpp"
#include "outgoing.hpp"

namespace vaskelo {

lib_git::Result<void> run_body()
{
    LIB_GIT_TRY_ASSIGN(auto repository, lib_git::discover_and_open());
    return list_outgoing(repository);
}

} // namespace vaskelo
