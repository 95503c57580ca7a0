#include "body.hpp"

#include "lib_git/repository.hpp"
#include "outgoing.hpp"
#include "sandbox.hpp"

namespace vaskelo {

RunResult<void> run_body(const lib_git::Environment& environment)
{
    // The sandbox goes on as soon as the one program the run starts is
    // running: the parsing of the repository's files all happens inside it.
    LIB_GIT_TRY_ASSIGN(auto repository,
                       lib_git::discover_and_open(environment, lib_git::current_directory,
                                                  [] { enter_sandbox(); }));
    return list_outgoing(repository);
}

} // namespace vaskelo
