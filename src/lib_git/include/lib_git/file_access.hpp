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
// The device whose file system a caller has found to hold stored data, not
// the kernel's interfaces. A device number names one mounted file system,
// whose kind does not change while it is mounted, so a caller that reads
// many small files (loose references, one per remote branch) needs the
// file-system check once per device instead of once per file. The caller
// owns it for as long as it reads; an empty one checks every file.
class StorageDevice {
public:
    bool is(std::uint64_t device) const { return m_device == device; }
    void remember(std::uint64_t device) { m_device = device; }

private:
    std::optional<std::uint64_t> m_device;
};

// The same for a path already spelled out, for callers that read many small
// files and would otherwise split each name into a path's components; the
// file-system check is skipped for a file on the device `known` holds, and
// `known` learns the device of a file that passes it.
std::expected<std::string, ReadFailure> read_small_file(const char* path, std::uint64_t max_size,
                                                        StorageDevice& known);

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

// A part of a mapped file: its bytes in the mapping and where they lie in
// the file, for a caller that copies some of them with a read instead of
// touching them (read_budget.hpp). Valid while the mapping it was taken from
// lives, as its bytes are.
class FileRegion {
public:
    FileRegion() = default;
    // Bytes of no file of ours (parsed from memory): read_at() says no.
    explicit FileRegion(Bytes bytes) : m_bytes(bytes) {}

    Bytes bytes() const { return m_bytes; }
    // Where the byte `at` of the region lies in its file.
    std::uint64_t file_offset(std::uint64_t at) const { return m_offset + at; }
    // Copies `out.size()` bytes from `at` of the region with one read of the
    // file, for a caller that looks at a few scattered places of a large
    // file. False when the file's descriptor was not kept, or the region or
    // the file does not hold those bytes (any more): the caller then copies
    // them from bytes().
    bool read_at(std::uint64_t at, std::span<std::uint8_t> out) const;

private:
    friend class MappedFile;
    Bytes m_bytes;
    int m_descriptor = -1;
    std::uint64_t m_offset = 0; // of the region's first byte in the file
};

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
    // EINVAL's. `keep_descriptor` as for map().
    static Result<MappedFile> open(const std::filesystem::path& path, bool keep_descriptor = false);
    // open(), failing with the errno instead of its text, for a caller that
    // treats a file gone since its directory was listed (is_missing_error())
    // apart from one that cannot be read.
    // With `keep_descriptor` the descriptor stays open, for read_at() and
    // the regions' reads.
    static std::expected<MappedFile, int> map(const std::filesystem::path& path,
                                              bool keep_descriptor = false);

    Bytes bytes() const { return {m_data, m_size}; }

    // The region of the file that `part`, bytes of this mapping, shows; a
    // region that reads nothing when `part` lies elsewhere.
    FileRegion region(Bytes part) const;

    // FileRegion::read_at() over the whole file.
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const
    {
        return region(bytes()).read_at(offset, out);
    }

private:
    void release();

    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    int m_descriptor = -1;
};

} // namespace lib_git
