// The floor of the typical case: a program that does nothing but what
// vaskelo must do at least once per run, start the `git config` child that
// names the installation's configuration file, read its output to the end
// and wait for it. It goes through the library's own lookup, so the child is
// started exactly as vaskelo starts it, and the program links the same
// static runtime, so it pays the same start-up.
// Usage: config_floor (no arguments; the answer is dropped)
#include "lib_git/environment.hpp"
#include "lib_git/installation_config.hpp"

extern char** environ;

int main()
{
    const auto environment = lib_git::Environment::from_entries(environ);
    lib_git::installation_config_file(environment);
    return 0;
}
