// The file-system access of the library: small files read whole, large ones
// mapped. Everything else in the library parses bytes it is handed. Only
// regular files (or links to them) are ever read: the repository may sit in a
// hostile directory, where a FIFO would block a read forever and a device
// would feed it without end.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lib_git {

// The operating system's text for errno `code`, as "<description> (os error <code>)".
std::string os_error_text(int code);

// A read failure, with the errno that caused it so callers can tell a
// missing file (ENOENT, ENOTDIR) from one that could not be read.
struct ReadFailure {
    int os_error = 0;   // 0 when the file was too large
    std::uint64_t size = 0; // the file's size when it was too large
};

// Reads a whole regular file of at most `max_size` bytes. A directory fails
// with EISDIR, any other file that is not a regular one with EINVAL, without
// being read.
std::expected<std::string, ReadFailure> read_small_file(const std::filesystem::path& path,
                                                        std::uint64_t max_size);

// "Refusing to open files larger than <limit> bytes, '<path>' was <size> bytes large"
std::string too_large_text(const std::filesystem::path& path, std::uint64_t limit,
                           std::uint64_t size);

// A read-only memory mapping of a whole file, released on destruction.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    ~MappedFile();

    // Maps `path`; an empty file gives an empty mapping. The error message
    // is the operating system's text; anything but a regular file gives
    // EINVAL's.
    static Result<MappedFile> open(const std::filesystem::path& path);

    Bytes bytes() const { return {m_data, m_size}; }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace lib_git
