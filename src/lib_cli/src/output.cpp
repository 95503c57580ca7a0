#include "lib_cli/output.hpp"

#include <cstdio>

namespace lib_cli {

bool write_stdout(std::string_view bytes)
{
    flockfile(stdout);
    const std::size_t written = fwrite_unlocked(bytes.data(), 1, bytes.size(), stdout);
    // A line-buffered stream hands the line over inside fwrite and may report
    // the whole count even when that failed, so the error flag decides too.
    const bool ok = written == bytes.size() && ferror_unlocked(stdout) == 0;
    clearerr_unlocked(stdout);
    funlockfile(stdout);
    return ok;
}

bool flush_stdout()
{
    flockfile(stdout);
    const bool ok = fflush_unlocked(stdout) == 0;
    clearerr_unlocked(stdout);
    funlockfile(stdout);
    return ok;
}

} // namespace lib_cli
