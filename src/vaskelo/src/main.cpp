// The process entry: prepares the process, parses the command line and hands
// over to the run wrapper, which never returns.

#include "body.hpp"
#include "cli.hpp"
#include "lib_cli/run.hpp"
#include "startup.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

extern char** environ;

int main(int argc, char** argv)
{
    vaskelo::prepare_process();
    // A snapshot of the process's variables, taken before anything reads
    // one: the command line, the console and the library are all handed it.
    const auto environment = lib_git::Environment::from_entries(environ);
    vaskelo::close_inherited_descriptors(environment);
    const lib_cli::EnvLookup env = [&environment](const char* name) {
        const char* value = environment.get(name);
        return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
    };
    const vaskelo::Options options = vaskelo::parse_options(argc, argv, env);
    lib_cli::run_and_exit(options.quiet, env, [&]() -> std::expected<void, lib_cli::RunFailure> {
        auto outcome = vaskelo::run_body(environment);
        if (!outcome) return std::unexpected(vaskelo::to_run_failure(std::move(outcome.error())));
        return {};
    });
}
