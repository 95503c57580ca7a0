#include "lib_cli/output.hpp"

#include <cstdio>

namespace lib_cli {

StdoutLine::StdoutLine()
{
    flockfile(stdout);
}

StdoutLine::~StdoutLine()
{
    clearerr_unlocked(stdout);
    funlockfile(stdout);
}

void StdoutLine::write(std::string_view piece)
{
    if (piece.empty()) return;
    const std::size_t written = fwrite_unlocked(piece.data(), 1, piece.size(), stdout);
    if (written != piece.size()) m_ok = false;
}

bool StdoutLine::succeeded()
{
    // A line-buffered stream hands the line over inside fwrite and may report
    // the whole count even when that failed, so the error flag decides too.
    const bool ok = m_ok && ferror_unlocked(stdout) == 0;
    clearerr_unlocked(stdout);
    return ok;
}

bool write_stdout(std::string_view bytes)
{
    StdoutLine line;
    line.write(bytes);
    return line.succeeded();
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
