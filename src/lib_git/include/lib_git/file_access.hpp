// The file-system access of the library: small files read whole, large ones
// mapped, directories listed, paths examined and resolved. Everything else
// in the library parses bytes it is handed and asks here. Only
// regular files (or links to them) are ever read: the repository may sit in a
// hostile directory, where a FIFO would block a read forever and a device
// would feed it without end.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lib_git {

// The operating system's text for errno `code`, as "<description> (os error <code>)".
std::string os_error_text(int code);

// Whether errno `code` says that a path names nothing: ENOENT, or ENOTDIR
// when one of the components before the last is no directory. Every check
// for a missing file or directory goes through here.
bool is_missing_error(int code);

// Why read_small_file() failed. The kind is what callers act on; the errno
// stays for the text.
enum class ReadFailureKind {
    Missing,        // no such file (ENOENT), or a component of the path is none (ENOTDIR)
    TooLarge,       // over the size limit
    Directory,      // a directory where a file was looked for (EISDIR)
    NotRegularFile, // a FIFO, device or socket, or a file of procfs, sysfs, debugfs,
                    // tracefs or securityfs, refused unread (EINVAL)
    OsError,        // any other failure of the operating system
};

struct ReadFailure {
    ReadFailureKind kind = ReadFailureKind::OsError;
    int os_error = 0;       // the errno; 0 for TooLarge
    std::uint64_t size = 0; // TooLarge only: the file's size, or as much as was read

    // The one place where an errno is sorted into a kind.
    static ReadFailure from_os_error(int code);
    static ReadFailure too_large(std::uint64_t size);
};

// Reads a whole regular file of at most `max_size` bytes. A directory fails
// with EISDIR, any other file that is not a regular one with EINVAL, without
// being read; so does a regular file of a kernel file system (procfs, sysfs,
// debugfs, tracefs, securityfs), which reading may change. MappedFile::open()
// and map() follow the same rule.
std::expected<std::string, ReadFailure> read_small_file(const std::filesystem::path& path,
                                                        std::uint64_t max_size);

// read_small_file(), but the null device (a character device with
// /dev/null's device number, by whatever path) reads as an empty file: the
// way a user names no configuration file. For the user's own files, so a
// regular file of a kernel file system is read too.
std::expected<std::string, ReadFailure>
read_small_file_or_null_device(const std::filesystem::path& path, std::uint64_t max_size);

// Reads a whole file of any kind but a directory, of at most `max_size`
// bytes, with blocking reads: a pipe until its writer closes it, a device
// until it ends or passes the limit. Only for a file the user named
// outright, never for one a repository leads to.
std::expected<std::string, ReadFailure> read_named_file(const std::filesystem::path& path,
                                                        std::uint64_t max_size);

// The user's text for `failure` in reading `path` with the size limit
// `limit`: for a file too large, "Refusing to open files larger than <limit>
// bytes, '<path>' was <size> bytes large"; otherwise `context` followed by
// the operating system's text.
std::string read_failure_text(const ReadFailure& failure, const std::filesystem::path& path,
                              std::uint64_t limit, std::string_view context = {});

// The text MappedFile::open() fails with for errno `code` from map().
std::string map_failure_text(int code);

// What a path names, as far as the library tells kinds apart.
enum class FileKind { Regular, Directory, Other };

// What the system says of a path: its kind, the device it is on, its owner.
struct FileInfo {
    FileKind kind = FileKind::Other;
    std::uint64_t device = 0;
    std::uint32_t owner = 0;
};

// The path's file, a symbolic link followed; nullopt when it cannot be
// examined (missing ones included).
std::optional<FileInfo> file_info(const std::filesystem::path& path);

// file_info() of the path itself: a final symbolic link is examined, not
// followed, and is of kind Other.
std::optional<FileInfo> link_info(const std::filesystem::path& path);

// Whether `path` names a directory, a symbolic link followed. Called as
// lib_git::is_directory: argument lookup finds std::filesystem's too.
bool is_directory(const std::filesystem::path& path);

// Whether both paths name the same file, both existing.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The absolute path with every symbolic link, "." and ".." resolved;
// nullopt when some component does not exist or cannot be examined.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

// Which file a path names, as far as telling two versions of a file apart
// needs: git never changes the files it rewrites in place but renames a new
// one over them, so a file with the same stamp holds the same text. A file
// that cannot be examined has the stamp of a missing one.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const std::filesystem::path& path);

// One entry of a directory. A symbolic link counts as the regular file it
// points to; a link to a directory is of kind Other, so that a walk that
// descends into directories cannot loop. `link` tells a link of any kind, for
// a walk that must know where its files lie.
struct DirectoryEntry {
    std::string name;
    FileKind kind = FileKind::Other;
    bool link = false;
};

// The entries of the directory `path`, "." and ".." left out, in the order
// the system gives them; the errno when it cannot be read (is_missing_error()
// tells a directory that is not there).
std::expected<std::vector<DirectoryEntry>, int> list_directory(const std::filesystem::path& path);

// How many times read_at() serves each 64 KiB window of a file before the
// mapping does (see MappedFile::prefers_read()). A page fault of a mapping
// maps the 16 pages around the one touched, if the page cache holds them,
// and on a virtual machine costs about ten reads: a few reads spare a run
// that looks at scattered places the faults, and a run that keeps coming
// back to a window pays for it once, with a fault.
constexpr std::uint8_t k_reads_per_window = 10;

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
    // EINVAL's. `reads_per_window` as for map().
    static Result<MappedFile> open(const std::filesystem::path& path,
                                   std::uint8_t reads_per_window = 0);
    // open(), failing with the errno instead of its text, for a caller that
    // treats a file gone since its directory was listed (is_missing_error())
    // apart from one that cannot be read.
    // With `reads_per_window` above 0 the descriptor stays open, for
    // read_at(), and prefers_read() says yes to that many accesses to each
    // 64 KiB window.
    static std::expected<MappedFile, int> map(const std::filesystem::path& path,
                                              std::uint8_t reads_per_window = 0);

    Bytes bytes() const { return {m_data, m_size}; }

    // Copies `out.size()` bytes from `offset` of the file with one read, for
    // a caller that looks at a few scattered places of a large file: each
    // mapped page costs a page fault the first time it is touched, and on a
    // virtual machine a fault costs about ten such reads. False when the
    // descriptor was not kept, or the file does not hold those bytes (any
    // more): the caller then reads the mapping.
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

    // Whether the bytes at `offset` are best copied with read_at() rather
    // than touched in the mapping: yes while the 64 KiB window that holds
    // them has been asked about fewer times than map() was told, and the
    // file as a whole less often than all its windows together allow reads
    // (a run that asks that much goes on long enough for the mapping to
    // pay). Counts the question; a mapping without its descriptor always
    // says no.
    bool prefers_read(std::uint64_t offset) const;
    // Whether prefers_read() may still say yes anywhere: false once the file
    // has been asked about that often, or after stop_reading().
    bool reads_left() const { return !m_window_reads.empty(); }
    // Every later prefers_read() says no, for a caller about to go through
    // most of the file.
    void stop_reading() const { m_window_reads.clear(); }

private:
    void release();

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    int m_descriptor = -1;
    std::uint8_t m_reads_per_window = 0;
    // How often each window has been asked about; empty once reads stop.
    // Asking changes nothing the mapping holds, hence a const member.
    mutable std::vector<std::uint8_t> m_window_reads;
    mutable std::uint64_t m_questions_left = 0; // before reads stop for good
};

} // namespace lib_git
