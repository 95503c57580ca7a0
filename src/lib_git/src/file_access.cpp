#include "lib_git/file_access.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

namespace lib_git {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

struct RegularFile {
    FileDescriptor fd;
    std::uint64_t size = 0;
};

// Which files an open accepts besides regular ones.
enum class Accepted {
    RegularOnly, // and none on a kernel file system
    NullDevice,  // the null device too, read as an empty file
    AnyButDirectory,
};

// Linux's null device is the character device 1:3 (the kernel's list of
// devices) whatever path names it, so nothing is looked up, or kept, to
// recognise it.
constexpr unsigned int k_null_device_major = 1;
constexpr unsigned int k_null_device_minor = 3;

bool is_null_device(const struct stat& st)
{
    return S_ISCHR(st.st_mode) && major(st.st_rdev) == k_null_device_major &&
           minor(st.st_rdev) == k_null_device_minor;
}

// Refuses (EINVAL) a file open on `fd` that lies on a file system whose
// files are the kernel's interfaces rather than stored data: their regular
// files can have effects when read (/proc/kmsg takes the unread kernel log),
// so a path the repository leads to must never reach them. tmpfs holds real
// repositories and stays readable. 0 when the file may be read.
int refuse_kernel_file_system(int fd)
{
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return errno;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
        return EINVAL;
    default:
        return 0;
    }
}

// Opens `path` for reading, refusing what `accepted` does not name: a
// directory fails with EISDIR, any other kind with EINVAL. The directory may
// be hostile, so the open itself must not wait: O_NONBLOCK keeps a FIFO
// without a writer (or a device) from blocking it, and O_NOCTTY keeps a link
// to a terminal from becoming our controlling terminal. The type is checked on
// the descriptor, so nothing can be swapped in between check and read; so is
// the file system, and a regular file on a kernel file system is refused as
// one that is not regular unless the user named it. A file that is not
// regular gets blocking reads back: it was accepted to be read.
std::expected<RegularFile, int> open_readable_file(const char* path, Accepted accepted,
                                                   StorageDevice* known = nullptr)
{
    FileDescriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (S_ISREG(st.st_mode)) {
        if (accepted == Accepted::RegularOnly && !(known && known->is(st.st_dev))) {
            if (const int refused = refuse_kernel_file_system(fd.get()))
                return std::unexpected(refused);
            if (known) known->remember(st.st_dev);
        }
        return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
    }
    const bool wanted = accepted == Accepted::AnyButDirectory ||
                        (accepted == Accepted::NullDevice && is_null_device(st));
    if (!wanted) return std::unexpected(EINVAL);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(errno);
    return RegularFile{std::move(fd), 0};
}

std::expected<RegularFile, int> open_regular_file(const std::filesystem::path& path)
{
    return open_readable_file(path.c_str(), Accepted::RegularOnly);
}

// Reads the whole file `path` that `accepted` lets through.
std::expected<std::string, ReadFailure> read_whole_file(const char* path, std::uint64_t max_size,
                                                        Accepted accepted,
                                                        StorageDevice* known = nullptr)
{
    auto file = open_readable_file(path, accepted, known);
    if (!file) return std::unexpected(ReadFailure::from_os_error(file.error()));
    if (file->size > max_size) return std::unexpected(ReadFailure::too_large(file->size));

    // Read until end of file rather than trusting the size, which may change
    // under us (and is 0 for a pipe or a device); never more than one byte
    // past the limit, which is enough to tell that the file grew too large.
    const std::size_t capacity = static_cast<std::size_t>(max_size) + 1;
    std::string content;
    content.resize(static_cast<std::size_t>(file->size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            if (content.size() == capacity) return std::unexpected(ReadFailure::too_large(used));
            content.resize(std::min(content.size() * 2 + 64, capacity));
        }
        ssize_t n = ::read(file->fd.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFailure::from_os_error(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

FileKind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    return FileKind::Other;
}

FileInfo info_of(const struct stat& st)
{
    return {kind_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint32_t>(st.st_uid)};
}

class DirectoryStream {
public:
    explicit DirectoryStream(const std::filesystem::path& path) : m_dir(::opendir(path.c_str())) {}
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream()
    {
        if (m_dir) ::closedir(m_dir);
    }
    DIR* get() const { return m_dir; }

private:
    DIR* m_dir;
};

// The directory entry `name` at `path`, its kind from the entry's own type
// where the file system gives one. A link counts as a regular file it points
// to, never as a directory.
DirectoryEntry entry_of(const dirent& entry, std::string_view name,
                        const std::filesystem::path& dir)
{
    DirectoryEntry result{std::string(name)};
    unsigned char type = entry.d_type;
    if (type == DT_DIR || type == DT_REG) {
        result.kind = type == DT_DIR ? FileKind::Directory : FileKind::Regular;
        return result;
    }
    // Only entries the type does not settle need their path: most of a large
    // directory of references never builds one.
    const std::filesystem::path path = dir / name;
    struct stat st;
    if (type == DT_UNKNOWN) {
        if (::lstat(path.c_str(), &st) != 0) return result;
        if (!S_ISLNK(st.st_mode)) {
            result.kind = kind_of_mode(st.st_mode);
            return result;
        }
        type = DT_LNK;
    }
    if (type == DT_DIR) result.kind = FileKind::Directory;
    if (type == DT_REG) result.kind = FileKind::Regular;
    if (type == DT_LNK) {
        result.link = true;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) result.kind = FileKind::Regular;
    }
    return result;
}

} // namespace

std::optional<FileInfo> file_info(const std::filesystem::path& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return info_of(st);
}

std::optional<FileInfo> link_info(const std::filesystem::path& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return info_of(st);
}

bool is_directory(const std::filesystem::path& path)
{
    const auto info = file_info(path);
    return info && info->kind == FileKind::Directory;
}

bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const FileStamp first = file_stamp(a);
    const FileStamp second = file_stamp(b);
    return first.exists && second.exists && first.device == second.device &&
           first.inode == second.inode;
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::filesystem::path result(real);
    std::free(real);
    return result;
}

FileStamp file_stamp(const std::filesystem::path& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::expected<std::vector<DirectoryEntry>, int> list_directory(const std::filesystem::path& path)
{
    DirectoryStream dir(path);
    if (!dir.get()) return std::unexpected(errno);
    std::vector<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back(entry_of(*entry, name, path));
    }
    if (errno != 0) return std::unexpected(errno);
    return entries;
}

std::string os_error_text(int code)
{
    std::string text = std::strerror(code);
    text += " (os error ";
    text += std::to_string(code);
    text += ")";
    return text;
}

bool is_missing_error(int code)
{
    return code == ENOENT || code == ENOTDIR;
}

ReadFailure ReadFailure::from_os_error(int code)
{
    if (is_missing_error(code)) return {ReadFailureKind::Missing, code, 0};
    // The kinds open_regular_file() refuses.
    switch (code) {
    case EISDIR:
        return {ReadFailureKind::Directory, code, 0};
    case EINVAL:
        return {ReadFailureKind::NotRegularFile, code, 0};
    default:
        return {ReadFailureKind::OsError, code, 0};
    }
}

ReadFailure ReadFailure::too_large(std::uint64_t size)
{
    return {ReadFailureKind::TooLarge, 0, size};
}

std::string read_failure_text(const ReadFailure& failure, const std::filesystem::path& path,
                              std::uint64_t limit, std::string_view context)
{
    std::string text;
    if (failure.kind == ReadFailureKind::TooLarge) {
        text = "Refusing to open files larger than ";
        text += std::to_string(limit);
        text += " bytes, '";
        text += path.string();
        text += "' was ";
        text += std::to_string(failure.size);
        text += " bytes large";
    } else {
        text = context;
        text += os_error_text(failure.os_error);
    }
    return text;
}

std::expected<std::string, ReadFailure> read_small_file(const std::filesystem::path& path,
                                                        std::uint64_t max_size)
{
    return read_whole_file(path.c_str(), max_size, Accepted::RegularOnly);
}

std::expected<std::string, ReadFailure> read_small_file(const char* path, std::uint64_t max_size,
                                                        StorageDevice& known)
{
    return read_whole_file(path, max_size, Accepted::RegularOnly, &known);
}

std::expected<std::string, ReadFailure>
read_small_file_or_null_device(const std::filesystem::path& path, std::uint64_t max_size)
{
    return read_whole_file(path.c_str(), max_size, Accepted::NullDevice);
}

std::expected<std::string, ReadFailure> read_named_file(const std::filesystem::path& path,
                                                        std::uint64_t max_size)
{
    return read_whole_file(path.c_str(), max_size, Accepted::AnyButDirectory);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

MappedFile::~MappedFile()
{
    release();
}

void MappedFile::release()
{
    if (m_data) ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
    if (m_descriptor >= 0) ::close(m_descriptor);
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path, bool keep_descriptor)
{
    auto file = map(path, keep_descriptor);
    if (!file) return fail(map_failure_text(file.error()));
    return std::move(*file);
}

std::string map_failure_text(int code)
{
    // A directory is no mappable file either; it keeps the text of any other
    // file that is not a regular one.
    return os_error_text(code == EISDIR ? EINVAL : code);
}

std::expected<MappedFile, int> MappedFile::map(const std::filesystem::path& path,
                                               bool keep_descriptor)
{
    auto opened = open_regular_file(path);
    if (!opened) return std::unexpected(opened.error());
    MappedFile file;
    if (opened->size == 0) return file;
    const auto size = static_cast<std::size_t>(opened->size);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, opened->fd.get(), 0);
    if (p == MAP_FAILED) return std::unexpected(errno);
    file.m_data = static_cast<const std::uint8_t*>(p);
    file.m_size = size;
    if (keep_descriptor) file.m_descriptor = opened->fd.release();
    return file;
}

FileRegion MappedFile::region(Bytes part) const
{
    FileRegion region(part);
    const auto begin = reinterpret_cast<std::uintptr_t>(part.data());
    const auto start = reinterpret_cast<std::uintptr_t>(m_data);
    if (part.empty() || begin < start || begin - start > m_size ||
        part.size() > m_size - (begin - start))
        return region;
    region.m_descriptor = m_descriptor;
    region.m_offset = begin - start;
    return region;
}

bool FileRegion::read_at(std::uint64_t at, std::span<std::uint8_t> out) const
{
    if (m_descriptor < 0 || at > m_bytes.size() || out.size() > m_bytes.size() - at) return false;
    const std::uint64_t offset = m_offset + at;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(m_descriptor, out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace lib_git
