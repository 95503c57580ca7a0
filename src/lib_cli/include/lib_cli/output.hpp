// Standard output, shared by the log lines and the program's own output.
//
// Every line is written whole while holding the stdio lock of stdout, so
// lines from different writers never mix and appear in the order written.
#pragma once

#include <string_view>

namespace lib_cli {

// Writes `bytes` to stdout in one locked write. Returns false when the stream
// reported an error for this write (a broken pipe, a full device); the error
// indicator is cleared again so that later writes are judged on their own.
bool write_stdout(std::string_view bytes);

// Hands whatever stdout still buffers to the operating system. Returns false
// when that fails.
bool flush_stdout();

} // namespace lib_cli
