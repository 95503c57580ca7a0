// Standard output, shared by the log lines and the program's own output.
//
// Every line is written whole while holding the stdio lock of stdout, so
// lines from different writers never mix and appear in the order written.
#pragma once

#include <string_view>

namespace lib_cli {

// One line written to stdout in pieces, under the lock taken for the
// object's life: the pieces follow each other with nothing between them,
// and none of them is copied into a buffer of the whole line first, so a
// line of a huge title costs no second copy of it.
class StdoutLine {
public:
    StdoutLine();
    StdoutLine(const StdoutLine&) = delete;
    StdoutLine& operator=(const StdoutLine&) = delete;
    ~StdoutLine();

    void write(std::string_view piece);

    // Whether every piece was written: false when the stream reported an
    // error for any of them. The error indicator is cleared again.
    bool succeeded();

private:
    bool m_ok = true;
};

// Writes `bytes` to stdout in one locked write (a StdoutLine of one piece). Returns false when the
// stream reported an error for this write (a broken pipe, a full device); the error indicator is
// cleared again so that later writes are judged on their own.
bool write_stdout(std::string_view bytes);

// Hands whatever stdout still buffers to the operating system. Returns false
// when that fails.
bool flush_stdout();

} // namespace lib_cli
