// The title of a commit message, which goes to the terminal.
#include "targets.hpp"

#include "commit_title.hpp"
#include "lib_cli/utf8.hpp"

namespace vaskelo_fuzz {

void fuzz_commit_title(Input input)
{
    const std::string title = vaskelo::commit_title(as_text(input));
    check(lib_cli::is_valid_utf8(title), "a title must be valid UTF-8");
    check(title.size() <= 3 * input.size(), "a title cannot grow past one U+FFFD per byte");
}

} // namespace vaskelo_fuzz
