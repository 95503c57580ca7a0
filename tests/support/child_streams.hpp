// What every runner of a child process in the tests shares: the program
// looked up and its argument and environment vectors built before the fork,
// the ends of its standard streams, and the collection of its outcome.
// run_program and InteractiveSession (a program) and run_in_child (a piece
// of this test) start their child this way.
#pragma once

#include "harness.hpp"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

// `program` as execve takes it: itself when it has a slash, else the first
// executable file of that name in the PATH of `env`, or in this process's
// PATH when `env` has none. Throws when there is none. Looked up before the
// fork: the child only calls what is safe there.
std::string find_program(const std::string& program, const Environment& env);

// A vector of strings as execve takes one: the strings, then a null pointer.
// Not copied, so the pointers stay those of its own strings.
class ExecVector {
public:
    explicit ExecVector(std::vector<std::string> strings);
    // The "NAME=value" entries of `env`.
    static ExecVector of(const Environment& env);
    ExecVector(const ExecVector&) = delete;
    ExecVector& operator=(const ExecVector&) = delete;

    char* const* get() const { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_pointers;
};

// The child's end and the harness's end of one standard stream.
struct StreamEnds {
    int child = -1;
    int parent = -1;
    std::filesystem::path file; // Stream::File: where it is read back from
};

// The ends of a stream of `kind`; a File is `name` in `scratch`. Every
// descriptor is close-on-exec.
StreamEnds open_stream(Stream kind, const TempDir& scratch, const char* name);

void close_fd(int& fd);

// In the child, before its standard descriptors are set: moves an end that
// lies on 0, 1 or 2 out of the way, so that placing one stream cannot close
// another. Async-signal-safe.
void lift_above_standard(StreamEnds& ends);

// In the child: puts `fd` at `target`, or closes `target` when fd < 0.
// Async-signal-safe.
void place(int fd, int target);

// Waits for `pid` and records its status (exit code, or 128 + signal number)
// and peak memory in `result`, then reads back the streams that went to a
// file.
void collect(pid_t pid, const StreamEnds& out, const StreamEnds& err, RunResult& result);

} // namespace test_support
