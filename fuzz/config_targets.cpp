// Configuration text, values and keys as the environment gives them, and the
// one-line files that link Git directories together.
#include "lib_git/alternates.hpp"
#include "lib_git/config.hpp"
#include "lib_git/config_parser.hpp"
#include "lib_git/discover.hpp"
#include "lib_git/repository_format.hpp"
#include "lib_git/wildmatch.hpp"
#include "memory_config_files.hpp"
#include "targets.hpp"

#include <string>
#include <vector>

namespace vaskelo_fuzz {

namespace {

void check_canonical_key(std::string_view key)
{
    const auto canonical = lib_git::canonical_config_key(key);
    if (!canonical) return;
    check(lib_git::canonical_config_key(*canonical) == canonical,
          "a canonical key must stay the same when made canonical again");
}

// The input cut at each NUL.
std::vector<std::string_view> chunks_of(std::string_view text)
{
    std::vector<std::string_view> chunks;
    for (;;) {
        const std::size_t nul = text.find('\0');
        chunks.push_back(text.substr(0, nul));
        if (nul == std::string_view::npos) return chunks;
        text.remove_prefix(nul + 1);
    }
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

// A pattern and a text, split at the first NUL (the text ends at the next);
// the first byte, when odd, asks for case folding. The matcher must answer
// within its promised (pattern + 1) x (text + 1) steps, and a pattern that
// quotes every character of a text must match that text.
void fuzz_wildmatch(Input input)
{
    std::string_view text = as_text(input);
    const bool ignore_case = !text.empty() && (static_cast<unsigned char>(text[0]) & 1) != 0;
    if (!text.empty()) text.remove_prefix(1);
    const std::size_t nul = text.find('\0');
    const std::string_view pattern = text.substr(0, nul);
    const std::string_view subject =
        nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    const std::string_view matched = subject.substr(0, subject.find('\0'));

    std::uint64_t budget = (std::uint64_t{pattern.size()} + 1) * (matched.size() + 1);
    const auto bounded = lib_git::wildmatch_path(pattern, subject, ignore_case, budget);
    check(bounded.has_value(), "a match must end within (pattern + 1) x (text + 1) steps");

    std::string quoted;
    for (const char c : matched) {
        quoted += '\\';
        quoted += c;
    }
    check(lib_git::wildmatch_path(quoted, matched, false), "a quoted text must match itself");
    check(lib_git::wildmatch_path("**", matched, ignore_case), "\"**\" must match every text");
}

// A whole configuration with its includes, served from memory. The input cut
// at each NUL: the current branch (empty: HEAD detached), then the files
// /f/1, /f/2, ..., which include each other as "path = 3" or "/f/3". Read
// once at full trust with /f/1 as the user's file and /f/2 as the
// repository's, then at reduced trust with /f/1 and /f/2 as the repository's
// own files: then nothing but those two may be read, and no condition asked.
void fuzz_config_load(Input input)
{
    const auto chunks = chunks_of(as_text(input));
    test_support::MemoryConfigFiles memory;
    for (std::size_t i = 1; i < chunks.size(); ++i)
        memory.files.emplace("/f/" + std::to_string(i), std::string(chunks[i]));
    bool branch_asked = false;
    lib_git::IncludeContext context;
    context.git_dir_forms = {"/f/repo/.git", "/f/link/.git"};
    context.current_branch = [&]() -> std::optional<std::string> {
        branch_asked = true;
        if (chunks[0].empty()) return std::nullopt;
        return std::string(chunks[0]);
    };

    lib_git::ConfigSources sources;
    sources.read_file = memory.reader();
    sources.files = {{lib_git::ConfigLevel::Global, "/f/1"}, {lib_git::ConfigLevel::Local, "/f/2"}};
    if (const auto full = lib_git::load_config(sources, context, lib_git::TrustLevel::Full)) {
        for (const auto& entry : full->entries()) check_canonical_key(entry.key.str());
    }

    memory.asked.clear();
    branch_asked = false;
    sources.files = {{lib_git::ConfigLevel::Local, "/f/1"},
                     {lib_git::ConfigLevel::Worktree, "/f/2"}};
    const auto reduced = lib_git::load_config(sources, context, lib_git::TrustLevel::Reduced);
    check(!branch_asked, "at reduced trust the repository's files evaluate no condition");
    for (const std::string& path : memory.asked)
        check(path == "/f/1" || path == "/f/2",
              "at reduced trust the repository's files include nothing");
    if (!reduced) return;
    std::size_t bytes = 0;
    for (const auto& [path, text] : memory.files)
        if (path == "/f/1" || path == "/f/2") bytes += text.size();
    check(reduced->entries().size() <= bytes, "every entry takes at least a byte of its file");
}

} // namespace vaskelo_fuzz
