// What every runner of a child process in the tests shares: the ends of its
// standard streams, and the collection of its outcome. run_program (a
// program) and run_in_child (a piece of this test) both start their child
// this way.
#pragma once

#include "harness.hpp"

#include <filesystem>
#include <sys/types.h>

namespace test_support {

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
