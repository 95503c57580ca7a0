// Configuration text, values and keys as the environment gives them, and the
// one-line files that link Git directories together.
#include "targets.hpp"

#include "lib_git/alternates.hpp"
#include "lib_git/config_parser.hpp"
#include "lib_git/discover.hpp"
#include "lib_git/repository_format.hpp"

namespace vaskelo_fuzz {

namespace {

void check_canonical_key(std::string_view key)
{
    const auto canonical = lib_git::canonical_config_key(key);
    if (!canonical) return;
    check(lib_git::canonical_config_key(*canonical) == canonical,
          "a canonical key must stay the same when made canonical again");
}

} // namespace

void fuzz_config(Input input)
{
    const auto variables = lib_git::parse_config(as_text(input), "fuzz input");
    if (!variables) return;
    int previous_line = 1;
    for (const auto& variable : *variables) {
        check(variable.line >= previous_line, "variables must come in line order");
        previous_line = variable.line;
        check_canonical_key(variable.key.str());
        (void)lib_git::parse_config_bool(variable.value);
        (void)lib_git::parse_config_int(variable.value);
    }
    (void)lib_git::check_repository_format(*variables);
}

// GIT_CONFIG_KEY_<n> and GIT_CONFIG_VALUE_<n> as one input, split at the
// first NUL, which no environment value can hold; the whole input also
// stands for SUDO_UID.
void fuzz_environment(Input input)
{
    const std::string_view text = as_text(input);
    const std::size_t nul = text.find('\0');
    const std::string_view key = text.substr(0, nul);
    check_canonical_key(key);
    if (nul != std::string_view::npos) {
        const std::optional<std::string> value(text.substr(nul + 1));
        (void)lib_git::parse_config_bool(value);
        (void)lib_git::parse_config_int(value);
    }
    (void)lib_git::parse_sudo_uid(text);
}

// The same bytes as a `.git` link file, a `commondir` file and an alternates
// file.
void fuzz_link_files(Input input)
{
    const std::string_view text = as_text(input);
    if (const auto target = lib_git::parse_git_link(text)) {
        check(!target->empty(), "a link must name a path");
        check(target->find('\0') == std::string_view::npos, "a link path must end at a NUL");
        check(target->data() >= text.data() &&
                  target->data() + target->size() <= text.data() + text.size(),
              "a link path must lie inside the file's content");
    }
    (void)lib_git::common_dir_from("git-dir", text);
    (void)lib_git::parse_alternates(text, "objects");
}

} // namespace vaskelo_fuzz
