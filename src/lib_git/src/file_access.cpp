#include "lib_git/file_access.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lib_git {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::string os_error_text(int code)
{
    std::string text = std::strerror(code);
    text += " (os error ";
    text += std::to_string(code);
    text += ")";
    return text;
}

std::string too_large_text(const std::filesystem::path& path, std::uint64_t limit,
                           std::uint64_t size)
{
    return "Refusing to open files larger than " + std::to_string(limit) + " bytes, '" +
           path.string() + "' was " + std::to_string(size) + " bytes large";
}

std::expected<std::string, ReadFailure> read_small_file(const std::filesystem::path& path,
                                                        std::uint64_t max_size)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(ReadFailure{errno, 0});
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadFailure{errno, 0});
    if (S_ISDIR(st.st_mode)) return std::unexpected(ReadFailure{EISDIR, 0});
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_size) return std::unexpected(ReadFailure{0, size});

    // Read until end of file rather than trusting the size, which may change
    // under us; never past the limit.
    std::string content;
    content.resize(static_cast<std::size_t>(size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            if (content.size() > max_size) return std::unexpected(ReadFailure{0, used});
            content.resize(content.size() * 2 + 64);
        }
        ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFailure{errno, 0});
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > max_size) return std::unexpected(ReadFailure{0, used});
    content.resize(used);
    return content;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        if (m_data) ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

MappedFile::~MappedFile()
{
    if (m_data) ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error_text(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(os_error_text(EINVAL));
    MappedFile file;
    if (st.st_size == 0) return file;
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
                     fd.get(), 0);
    if (p == MAP_FAILED) return fail(os_error_text(errno));
    file.m_data = static_cast<const std::uint8_t*>(p);
    file.m_size = static_cast<std::size_t>(st.st_size);
    return file;
}

} // namespace lib_git
