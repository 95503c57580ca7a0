// The shell files the project ships, run in the real shells: the prompt
// snippets, sourced into bash, zsh and fish started interactively on a
// terminal from an empty start-up, and the prompt each draws in a clone
// ahead of its remote and where nothing is to be shown; and the completions,
// loaded as each shell loads them.
#include "harness.hpp"
#include "interactive_session.hpp"
#include "test_tools.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path k_source_dir = VASKELO_SOURCE_DIR;

struct Shell {
    const char* name;
    std::vector<std::string> start;
    // The line that sets the prompt the snippet adds to, "P> ", and sources
    // the snippet.
    std::string setup;
};

std::vector<Shell> shells()
{
    const fs::path examples = k_source_dir / "doc/examples";
    return {
        {"bash",
         {"bash", "--norc", "-i"},
         "PS1='P> '; . '" + (examples / "prompt.bash").string() + "'"},
        {"zsh",
         {"zsh", "-f", "-i"},
         "PROMPT='P> '; . '" + (examples / "prompt.zsh").string() + "'"},
        {"fish",
         {"fish", "--no-config", "-i"},
         "function fish_prompt; printf 'P> '; end; source '" + (examples / "prompt.fish").string() +
             "'"},
    };
}

// A directory of the binary under test as `vaskelo`, the name the snippets
// run, and the shells' environment: nothing of the user's, UTF-8 for the
// arrow, a terminal without capabilities.
class ShellFiles : public testing::Test {
protected:
    void SetUp() override
    {
        std::string script = "#!/bin/sh\nexec";
        for (const std::string& word : test_support::binary_command()) script += " '" + word + "'";
        script += " \"$@\"\n";
        test_support::write_file(bin() / "vaskelo", script);
        fs::permissions(bin() / "vaskelo", fs::perms::owner_all);
        fs::create_directories(home());
    }

    fs::path bin() const { return m_root.path() / "bin"; }
    fs::path home() const { return m_root.path() / "home"; }
    const fs::path& root() const { return m_root.path(); }

    test_support::Environment shell_env(const test_support::Environment& extra = {}) const
    {
        test_support::Environment env = test_support::base_env(extra);
        env["PATH"] = bin().string() + ":" + env["PATH"];
        env["HOME"] = home().string();
        env["LANG"] = "C.UTF-8";
        env["TERM"] = "dumb";
        return env;
    }

    // Types `line` and a command whose output marks its end, then returns
    // where the output after that mark starts, or npos.
    static std::size_t run_line(test_support::InteractiveSession& session, const std::string& line)
    {
        // Typed as MA''RK, so that the echo of the typed line is no match.
        session.type(line + "; echo MA''RK\n");
        const std::size_t mark = session.wait_for("MARK\r\n", 0);
        return mark == std::string::npos ? mark : mark + 6;
    }

    test_support::TempDir m_root;
};

// A clone of `upstream` at `path`.
void clone(const fs::path& upstream, const fs::path& path)
{
    test_support::git_in(upstream.parent_path(), {"clone", "-q", upstream.string(), path.string()});
}

void commit_in(const fs::path& dir, const std::string& message)
{
    test_support::git_in(dir, {"commit", "-q", "--allow-empty", "-m", message});
}

// The repositories both the snippets and the starship module are shown in:
// an upstream with one commit; a clone of it 2 commits ahead; one that also
// prints what the tool prints besides listing lines, a warning first
// (origin/HEAD names a branch that is gone) and a title over two lines; a
// directory outside any repository; an empty repository.
struct PromptRepositories {
    explicit PromptRepositories(const fs::path& root)
        : upstream(root / "upstream"), ahead(root / "ahead"), noisy(root / "noisy"),
          outside(root / "outside"), empty(root / "empty")
    {
        upstream.commit("first");
        clone(upstream.path(), ahead);
        commit_in(ahead, "one");
        commit_in(ahead, "two");
        clone(upstream.path(), noisy);
        commit_in(noisy, "one");
        commit_in(noisy, "a title\nover two lines");
        test_support::git_in(
            noisy, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/gone"});
        fs::create_directories(outside);
    }

    test_support::GitRepo upstream;
    fs::path ahead;
    fs::path noisy;
    fs::path outside;
    test_support::GitRepo empty;
};

TEST_F(ShellFiles, PromptSnippetsShowTheCountAndNothingElse)
{
    PromptRepositories repos(root());
    const fs::path& ahead = repos.ahead;
    const fs::path& noisy = repos.noisy;
    const fs::path& outside = repos.outside;
    test_support::GitRepo& empty = repos.empty;

    // Behind after a fetch: the remote moved on, HEAD did not.
    const fs::path behind = root() / "behind";
    clone(repos.upstream.path(), behind);
    repos.upstream.commit("second");
    test_support::git_in(behind, {"fetch", "-q"});

    test_support::GitRepo without_remotes(root() / "without-remotes");
    without_remotes.commit("local");

    struct Row {
        const char* label;
        fs::path cwd;
        test_support::Environment env;
        std::string prompt;
    };
    const std::vector<Row> rows = {
        {"a clone 2 commits ahead", ahead, {}, "↑2 P> "},
        {"counted to a bound of 1", ahead, {{"VASKELO_PROMPT_LIMIT", "1"}}, "↑1+ P> "},
        {"forced colour, a warning and a title of two lines",
         noisy,
         {{"CLICOLOR_FORCE", "1"}},
         "↑2 P> "},
        {"outside any repository", outside, {}, "P> "},
        {"a repository without remotes", without_remotes.path(), {}, "P> "},
        {"an empty repository", empty.path(), {}, "P> "},
        // Lists nothing once the listing is what HEAD reaches and no
        // remote-tracking branch contains.
        {"a clone one commit behind after a fetch", behind, {}, "P> "},
    };
    const bool outside_is_inside = test_support::inside_a_repository(outside);
    for (const Shell& shell : shells()) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(shell.name) + ", " + row.label);
            if (row.cwd == outside && outside_is_inside) continue;
            test_support::InteractiveSession session(shell.start, shell_env(row.env), row.cwd);
            const std::size_t after = run_line(session, shell.setup);
            ASSERT_NE(after, std::string::npos) << session.output();
            const std::size_t end = session.wait_for("P> ", after);
            ASSERT_NE(end, std::string::npos) << session.output();
            EXPECT_EQ(test_support::visible_line(session.output().substr(after, end + 3 - after)),
                      row.prompt)
                << session.output();
        }
    }
}

// A line typed at the prompt and the prompt drawn after it, as seen.
struct Step {
    std::string typed;
    std::string prompt;
};

// A start-up file as users write them, and what the prompts then show.
struct RcRow {
    const char* shell;
    const char* label;
    std::string rc;
    std::vector<Step> steps;
};

// Starts `shell` interactively on a terminal with `rc` as its start-up file
// (bash --rcfile, zsh's ~/.zshrc without the system's files, fish sourcing it
// without the system's configuration).
std::vector<std::string> start_with_rc(const std::string& shell, const fs::path& rc)
{
    if (shell == "bash") return {"bash", "--rcfile", rc.string(), "-i"};
    if (shell == "zsh") return {"zsh", "-d", "-i"};
    return {"fish", "--no-config", "-i", "-C", "source '" + rc.string() + "'"};
}

TEST_F(ShellFiles, PromptSnippetsKeepTheCountWithRcFilesAsPeopleWriteThem)
{
    test_support::GitRepo upstream(root() / "upstream");
    upstream.commit("first");
    const fs::path ahead = root() / "ahead";
    clone(upstream.path(), ahead);
    commit_in(ahead, "one");
    commit_in(ahead, "two");
    // Moved to between prompts: the count changes without a repository
    // being written while the shell runs.
    const fs::path further = root() / "further";
    clone(ahead, further);
    test_support::git_in(further,
                         {"update-ref", "refs/remotes/origin/main",
                          test_support::git_in(ahead, {"rev-parse", "main~2"}).substr(0, 40)});
    commit_in(further, "three");
    test_support::GitRepo without_remotes(root() / "without-remotes");
    without_remotes.commit("local");

    const fs::path examples = k_source_dir / "doc/examples";
    const std::string bash_snippet = ". '" + (examples / "prompt.bash").string() + "'\n";
    const std::string zsh_snippet = ". '" + (examples / "prompt.zsh").string() + "'\n";
    const std::string fish_snippet = "source '" + (examples / "prompt.fish").string() + "'\n";
    const std::string cd_further = "cd '" + further.string() + "'";
    const std::string cd_without_remotes = "cd '" + without_remotes.path().string() + "'";
    const fs::path bash_rc = home() / "bashrc";
    const fs::path zsh_rc = home() / ".zshrc";
    const fs::path fish_rc = home() / "config.fish";
    const std::string fish_status_prompt = "function fish_prompt\n"
                                           "    printf '[%s] P> ' $status\n"
                                           "end\n";

    const std::vector<RcRow> rows = {
        // Written for the snippet as it was: the prompt first, then the
        // snippet, beside a PROMPT_COMMAND of the user's.
        {"bash",
         "an rc file written for the old snippet",
         "HISTFILE=~/history\nPROMPT_COMMAND='history -a'\nPS1='[$?] P> '\n" + bash_snippet,
         {{"true", "↑2 [0] P> "}, {"false", "↑2 [1] P> "}, {cd_further, "↑3 [0] P> "}}},
        {"bash",
         "the snippet sourced twice, then the rc file again",
         "PS1='[$?] P> '\n" + bash_snippet + bash_snippet,
         {{"true", "↑2 [0] P> "},
          {". '" + bash_rc.string() + "'", "↑2 [0] P> "},
          {"false", "↑2 [1] P> "},
          {cd_further, "↑3 [0] P> "},
          // The hook runs once a prompt, not once per sourcing.
          {"PS1=\"$(declare -p PROMPT_COMMAND | grep -o __vaskelo_prompt_hook | wc -l) P> \"",
           "↑3 1 P> "}}},
        {"bash",
         "a prompt assigned after the snippet",
         bash_snippet + "PS1='[$?] Q> '\n",
         {{"true", "↑2 [0] Q> "}, {cd_further, "↑3 [0] Q> "}, {"PS1='R> '", "↑3 R> "}}},
        {"bash",
         "the function in the prompt, the hook turned off",
         "VASKELO_PROMPT_NO_HOOK=1\n" + bash_snippet + "PS1='[$?]$(__vaskelo_ps1 \" %s\") P> '\n",
         {{"true", "[0] ↑2 P> "},
          {"false", "[1] ↑2 P> "},
          {cd_without_remotes, "[0] P> "},
          {cd_further, "[0] ↑3 P> "}}},
        {"zsh",
         "an rc file written for the old snippet",
         "PROMPT='[%?] P> '\n" + zsh_snippet,
         {{"true", "↑2 [0] P> "}, {"false", "↑2 [1] P> "}, {cd_further, "↑3 [0] P> "}}},
        {"zsh",
         "the snippet sourced twice, then the rc file again",
         "PROMPT='[%?] P> '\n" + zsh_snippet + zsh_snippet,
         {{"true", "↑2 [0] P> "},
          {". '" + zsh_rc.string() + "'", "↑2 [0] P> "},
          {"false", "↑2 [1] P> "},
          {cd_further, "↑3 [0] P> "},
          {"PROMPT=\"$(print -l $precmd_functions | grep -c __vaskelo_prompt_hook) P> \"",
           "↑3 1 P> "}}},
        {"zsh",
         "a prompt assigned after the snippet",
         zsh_snippet + "PS1='[%?] Q> '\n",
         {{"true", "↑2 [0] Q> "}, {cd_further, "↑3 [0] Q> "}, {"PROMPT='R> '", "↑3 R> "}}},
        {"zsh",
         "the function in the prompt, the hook turned off",
         "VASKELO_PROMPT_NO_HOOK=1\n" + zsh_snippet +
             "setopt PROMPT_SUBST\nPROMPT='[%?]$(__vaskelo_ps1 \" %s\") P> '\n",
         {{"true", "[0] ↑2 P> "},
          {"false", "[1] ↑2 P> "},
          {cd_without_remotes, "[0] P> "},
          {cd_further, "[0] ↑3 P> "}}},
        {"fish",
         "an rc file written for the old snippet",
         fish_status_prompt + fish_snippet,
         {{"true", "↑2 [0] P> "}, {"false", "↑2 [1] P> "}, {cd_further, "↑3 [0] P> "}}},
        {"fish",
         "the snippet sourced twice, then the rc file again",
         fish_status_prompt + fish_snippet + fish_snippet,
         {{"true", "↑2 [0] P> "},
          {"source '" + fish_rc.string() + "'", "↑2 [0] P> "},
          {"false", "↑2 [1] P> "},
          {cd_further, "↑3 [0] P> "},
          {"function fish_prompt; printf '%s P> ' (functions --handlers | grep -c "
           "_vaskelo_prompt_hook); end",
           "↑3 1 P> "}}},
        {"fish",
         "a prompt assigned after the snippet",
         fish_snippet + "function fish_prompt\n    printf '[%s] Q> ' $status\nend\n",
         {{"true", "↑2 [0] Q> "},
          {cd_further, "↑3 [0] Q> "},
          {"function fish_prompt; printf 'R> '; end", "↑3 R> "}}},
        {"fish",
         "the function in the prompt, the hook turned off",
         "set -g VASKELO_PROMPT_NO_HOOK 1\n" + fish_snippet +
             "function fish_prompt\n"
             "    printf '[%s]%s P> ' $status (vaskelo_prompt ' %s')\n"
             "end\n",
         {{"true", "[0] ↑2 P> "},
          {"false", "[1] ↑2 P> "},
          {cd_without_remotes, "[0] P> "},
          {cd_further, "[0] ↑3 P> "}}},
        // A theme after the snippet, the hook off: the wrapper comes only
        // when asked for, once.
        {"fish",
         "the hook turned off, vaskelo_prompt_wrap called after a theme",
         "set -g VASKELO_PROMPT_NO_HOOK 1\n" + fish_snippet + fish_status_prompt +
             "vaskelo_prompt_wrap\nvaskelo_prompt_wrap\n",
         {{"true", "↑2 [0] P> "},
          {"false", "↑2 [1] P> "},
          {"function fish_prompt; printf 'R> '; end", "R> "}}},
    };
    for (const RcRow& row : rows) {
        SCOPED_TRACE(std::string(row.shell) + ", " + row.label);
        const std::string shell = row.shell;
        const fs::path rc = shell == "bash" ? bash_rc : shell == "zsh" ? zsh_rc : fish_rc;
        test_support::write_file(rc, row.rc);
        test_support::InteractiveSession session(start_with_rc(shell, rc), shell_env(), ahead);
        std::size_t from = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE(step.typed);
            // The mark comes first, so that the prompt drawn next sees the
            // status of the command typed.
            session.type("echo MA''RK; " + step.typed + "\n");
            const std::size_t mark = session.wait_for("MARK\r\n", from);
            ASSERT_NE(mark, std::string::npos) << session.output();
            const std::size_t after = mark + 6;
            const std::size_t end = session.wait_for("> ", after);
            ASSERT_NE(end, std::string::npos) << session.output();
            EXPECT_EQ(test_support::visible_line(session.output().substr(after, end + 2 - after)),
                      step.prompt)
                << session.output();
            from = end + 2;
        }
    }
}

// starship itself, drawing a prompt of the shipped module alone, in front of
// "P> ", where the count shows and where it does not.
TEST_F(ShellFiles, StarshipModuleShowsTheCount)
{
    const auto starship = test_support::starship_command();
    ASSERT_TRUE(starship.has_value()) << starship.error();
    const auto git = test_support::modern_git();

    PromptRepositories repos(root());
    const fs::path& ahead = repos.ahead;
    const fs::path& noisy = repos.noisy;
    const fs::path& outside = repos.outside;
    test_support::GitRepo& empty = repos.empty;
    // References in a reftable stack, as git 2.45 and later can keep them.
    const fs::path reftable = root() / "reftable";
    if (git) {
        test_support::git_program_in(*git, root(),
                                     {"clone", "-q", "--ref-format=reftable",
                                      repos.upstream.path().string(), reftable.string()});
        test_support::git_program_in(*git, reftable,
                                     {"commit", "-q", "--allow-empty", "-m", "one"});
        test_support::git_program_in(*git, reftable,
                                     {"commit", "-q", "--allow-empty", "-m", "two"});
    }

    // The shipped table, after a prompt of that module alone.
    const fs::path config = root() / "starship.toml";
    test_support::write_file(
        config, "add_newline = false\nformat = '${custom.vaskelo}P> '\n\n" +
                    test_support::read_file(k_source_dir / "doc/examples/starship.toml"));

    struct Row {
        const char* label;
        fs::path cwd;
        test_support::Environment env;
        std::string prompt;
    };
    const std::vector<Row> rows = {
        {"a clone 2 commits ahead", ahead, {}, "↑2 P> "},
        {"counted to a bound of 1", ahead, {{"VASKELO_PROMPT_LIMIT", "1"}}, "↑1+ P> "},
        {"forced colour, a warning and a title of two lines",
         noisy,
         {{"CLICOLOR_FORCE", "1"}},
         "↑2 P> "},
        {"outside any repository", outside, {}, "P> "},
        {"an empty repository", empty.path(), {}, "P> "},
        {"a clone 2 commits ahead, its references in a reftable stack", reftable, {}, "↑2 P> "},
    };
    const bool outside_is_inside = test_support::inside_a_repository(outside);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.cwd == outside && outside_is_inside) continue;
        if (row.cwd == reftable && !git) {
            ADD_FAILURE() << git.error();
            continue;
        }
        test_support::RunOptions options;
        options.args = std::vector<std::string>(starship->begin() + 1, starship->end());
        options.args.push_back("prompt");
        options.env = shell_env(row.env);
        // starship draws nothing of its own under TERM=dumb.
        options.env["TERM"] = "xterm-256color";
        options.env["STARSHIP_CONFIG"] = config.string();
        options.env["STARSHIP_CACHE"] = (root() / "starship-cache").string();
        options.cwd = row.cwd;
        const test_support::RunResult result =
            test_support::run_program(starship->front(), options);
        EXPECT_EQ(test_support::visible_line(result.out), row.prompt) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST_F(ShellFiles, BashCompletesTheOptionsTheHelpLists)
{
    const fs::path completion = k_source_dir / "completions/vaskelo.bash";
    test_support::RunOptions options;
    options.args = {"--norc", "-c",
                    ". \"$1\"; complete -p vaskelo; "
                    "for line in 'vaskelo ' 'vaskelo -' 'vaskelo --' 'vaskelo --q' "
                    "'vaskelo --help -'; do "
                    "read -r -a COMP_WORDS <<<\"$line\"; [ \"${line% }\" = \"$line\" ] || "
                    "COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vaskelo; "
                    "echo \"$line: ${COMPREPLY[*]}\"; done",
                    "bash", completion.string()};
    options.env = shell_env();
    const test_support::RunResult result = test_support::run_program("bash", options);
    EXPECT_EQ(result.out, "complete -F _vaskelo vaskelo\n"
                          "vaskelo : -h --help -V --version\n"
                          "vaskelo -: -h --help -V --version\n"
                          "vaskelo --: --help --version\n"
                          "vaskelo --q: \n"
                          "vaskelo --help -: \n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST_F(ShellFiles, ZshCompletesTheOptionsTheHelpListsThroughCompinit)
{
    const std::string setup = "PROMPT='P> '; fpath=('" + (k_source_dir / "completions").string() +
                              "' $fpath); autoload -Uz compinit; compinit -u -D";
    struct Row {
        const char* typed;
        const char* wait_for;
        std::vector<std::string> lines; // the visible lines from the one typed on
    };
    const std::vector<Row> rows = {
        {"vaskelo -",
         "Print version",
         {"P> vaskelo -", "--help     -h  -- Print help", "--version  -V  -- Print version"}},
        {"vaskelo --h", "--help ", {"P> vaskelo --help"}},
        {"vaskelo --v", "--version ", {"P> vaskelo --version"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        test_support::InteractiveSession session({"zsh", "-f", "-i"}, shell_env(), root());
        const std::size_t after = run_line(session, setup);
        ASSERT_NE(after, std::string::npos) << session.output();
        const std::size_t prompt = session.wait_for("P> ", after);
        ASSERT_NE(prompt, std::string::npos) << session.output();
        session.type(std::string(row.typed) + "\t");
        ASSERT_NE(session.wait_for(row.wait_for, prompt + 3), std::string::npos)
            << session.output();
        // The lines as drawn, from the prompt on, trailing blanks dropped.
        std::vector<std::string> lines;
        std::string rest = session.output().substr(prompt);
        for (std::size_t start = 0; start <= rest.size();) {
            std::size_t end = rest.find('\n', start);
            if (end == std::string::npos) end = rest.size();
            std::string line = test_support::visible_line(rest.substr(start, end - start));
            line.erase(std::remove(line.begin(), line.end(), '\a'), line.end());
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (!line.empty()) lines.push_back(line);
            start = end + 1;
        }
        if (lines.size() > row.lines.size()) lines.resize(row.lines.size());
        EXPECT_EQ(lines, row.lines) << session.output();
    }
}

TEST_F(ShellFiles, FishCompletesTheOptionsTheHelpLists)
{
    const fs::path completion = k_source_dir / "completions/vaskelo.fish";
    test_support::RunOptions options;
    options.args = {"--no-config", "-c",
                    "source '" + completion.string() +
                        "'; for line in 'vaskelo --' 'vaskelo -' 'vaskelo --q'; "
                        "echo \"$line:\"; complete -C $line; end"};
    options.env = shell_env();
    const test_support::RunResult result = test_support::run_program("fish", options);
    EXPECT_EQ(result.out, "vaskelo --:\n"
                          "--help\tPrint help\n"
                          "--version\tPrint version\n"
                          "vaskelo -:\n"
                          "-h\tPrint help\n"
                          "-V\tPrint version\n"
                          "--help\tPrint help\n"
                          "--version\tPrint version\n"
                          "vaskelo --q:\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

} // namespace
