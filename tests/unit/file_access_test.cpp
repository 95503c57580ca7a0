#include "harness.hpp"
#include "lib_git/file_access.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lib_git::MappedFile;
using lib_git::read_small_file;
using lib_git::ReadFailure;
using lib_git::ReadFailureKind;

constexpr std::uint64_t k_limit = 16;

// Regular files of procfs and sysfs that any process may read without effect.
const fs::path k_proc_file = "/proc/self/status";
const fs::path k_sys_file = "/sys/kernel/uevent_seqnum";

// What a directory entry is made to be before it is read.
enum class Kind {
    Regular,
    LinkToRegular,
    Directory,
    Fifo,
    LinkToFifo,
    CharDevice,
    Missing,
    PastFile,       // a name below a regular file, as if it were a directory
    LinkToProcFile, // /proc/self/status, harmless to read, as /proc/kmsg is not
    LinkToSysFile,
    ProcFile, // the same file by its own path
};

struct KindCase {
    std::string name;
    Kind kind;
    int small_file_error;                                    // 0: the content is read
    int mapped_error;                                        // 0: the content is mapped
    ReadFailureKind failure_kind = ReadFailureKind::OsError; // when small_file_error is set
};

class FileKindTest : public testing::TestWithParam<KindCase> {
protected:
    // Makes an entry in the temporary directory of the kind asked for; a
    // regular file (or the target of a link) holds "content".
    fs::path make(Kind kind)
    {
        const fs::path dir = m_root.path();
        const fs::path path = dir / "entry";
        switch (kind) {
        case Kind::Regular:
            test_support::write_file(path, "content");
            break;
        case Kind::LinkToRegular:
            test_support::write_file(dir / "target", "content");
            fs::create_symlink("target", path);
            break;
        case Kind::Directory:
            fs::create_directory(path);
            break;
        case Kind::Fifo:
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Kind::LinkToFifo:
            EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
            fs::create_symlink("fifo", path);
            break;
        case Kind::CharDevice:
            fs::create_symlink("/dev/zero", path);
            break;
        case Kind::Missing:
            break;
        case Kind::PastFile:
            test_support::write_file(dir / "file", "content");
            return dir / "file" / "entry";
        case Kind::LinkToProcFile:
            fs::create_symlink(k_proc_file, path);
            break;
        case Kind::LinkToSysFile:
            fs::create_symlink(k_sys_file, path);
            break;
        case Kind::ProcFile:
            return k_proc_file;
        }
        return path;
    }

    test_support::TempDir m_root;
};

// A FIFO without a writer would block the open or the read, and /dev/zero
// would never end; both are refused at once as not regular.
TEST_P(FileKindTest, ReadsOnlyRegularFiles)
{
    const KindCase& c = GetParam();
    const fs::path path = make(c.kind);

    const auto small = read_small_file(path, k_limit);
    if (c.small_file_error == 0) {
        ASSERT_TRUE(small.has_value());
        EXPECT_EQ(*small, "content");
    } else {
        ASSERT_FALSE(small.has_value());
        EXPECT_EQ(small.error().os_error, c.small_file_error);
        EXPECT_EQ(small.error().kind, c.failure_kind);
    }

    const auto mapped = MappedFile::open(path);
    if (c.mapped_error == 0) {
        ASSERT_TRUE(mapped.has_value()) << mapped.error().message;
        const auto bytes = mapped->bytes();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  "content");
    } else {
        ASSERT_FALSE(mapped.has_value());
        EXPECT_EQ(mapped.error().message, lib_git::os_error_text(c.mapped_error));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileKindTest,
    testing::Values(
        KindCase{"Regular", Kind::Regular, 0, 0},
        KindCase{"LinkToRegular", Kind::LinkToRegular, 0, 0},
        KindCase{"Directory", Kind::Directory, EISDIR, EINVAL, ReadFailureKind::Directory},
        KindCase{"Fifo", Kind::Fifo, EINVAL, EINVAL, ReadFailureKind::NotRegularFile},
        KindCase{"LinkToFifo", Kind::LinkToFifo, EINVAL, EINVAL, ReadFailureKind::NotRegularFile},
        KindCase{"CharDevice", Kind::CharDevice, EINVAL, EINVAL, ReadFailureKind::NotRegularFile},
        KindCase{"Missing", Kind::Missing, ENOENT, ENOENT, ReadFailureKind::Missing},
        KindCase{"PastFile", Kind::PastFile, ENOTDIR, ENOTDIR, ReadFailureKind::Missing},
        KindCase{"LinkToProcFile", Kind::LinkToProcFile, EINVAL, EINVAL,
                 ReadFailureKind::NotRegularFile},
        KindCase{"LinkToSysFile", Kind::LinkToSysFile, EINVAL, EINVAL,
                 ReadFailureKind::NotRegularFile},
        KindCase{"ProcFile", Kind::ProcFile, EINVAL, EINVAL, ReadFailureKind::NotRegularFile}),
    [](const testing::TestParamInfo<KindCase>& info) { return info.param.name; });

// A caller that reads many files checks the file system once per device: a
// file of a kernel file system read after many stored files, by path or
// through a link, is still refused, and a stored file after it still read.
TEST(ReadSmallFileTest, RefusesKernelFilesAfterStoredOnesAndReadsStoredOnesAfter)
{
    test_support::TempDir dir;
    const fs::path stored = dir.path() / "stored";
    test_support::write_file(stored, "content");
    fs::create_symlink(k_proc_file, dir.path() / "link");
    lib_git::StorageDevice known;
    for (const fs::path& kernel : {k_proc_file, dir.path() / "link", k_sys_file}) {
        SCOPED_TRACE(kernel.string());
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(read_small_file(stored.c_str(), k_limit, known).has_value());
        const auto refused = read_small_file(kernel.c_str(), 1 << 16, known);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().os_error, EINVAL);
        EXPECT_FALSE(read_small_file(kernel, 1 << 16).has_value());
        EXPECT_FALSE(MappedFile::open(kernel).has_value());
        EXPECT_EQ(read_small_file(stored.c_str(), k_limit, known).value_or(""), "content");
    }
}

// The user's own configuration files keep their rule: a file of a kernel
// file system that the user names is read like any other.
TEST(ReadSmallFileTest, FilesTheUserNamesAreReadOnKernelFileSystemsToo)
{
    for (const fs::path& path : {k_proc_file, k_sys_file}) {
        SCOPED_TRACE(path.string());
        const auto or_null = lib_git::read_small_file_or_null_device(path, 1 << 16);
        ASSERT_TRUE(or_null.has_value());
        EXPECT_FALSE(or_null->empty());
        const auto named = lib_git::read_named_file(path, 1 << 16);
        ASSERT_TRUE(named.has_value());
        EXPECT_FALSE(named->empty());
    }
}

TEST(ReadSmallFileTest, ReadsUpToTheLimitAndRefusesOneByteMore)
{
    test_support::TempDir root;
    const fs::path at_limit = root.path() / "at-limit";
    const fs::path over_limit = root.path() / "over-limit";
    test_support::write_file(at_limit, std::string(k_limit, 'a'));
    test_support::write_file(over_limit, std::string(k_limit + 1, 'a'));

    const auto read = read_small_file(at_limit, k_limit);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), k_limit);

    const auto refused = read_small_file(over_limit, k_limit);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().os_error, 0);
    EXPECT_EQ(refused.error().kind, ReadFailureKind::TooLarge);
    EXPECT_EQ(refused.error().size, k_limit + 1);
}

TEST(ReadSmallFileTest, ReadsAnEmptyFile)
{
    test_support::TempDir root;
    const fs::path empty = root.path() / "empty";
    test_support::write_file(empty, "");
    const auto read = read_small_file(empty, k_limit);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, "");
}

struct FailureTextCase {
    std::string name;
    ReadFailure failure;
    std::string context;
    std::string text;
    ReadFailureKind kind;
};

class ReadFailureTextTest : public testing::TestWithParam<FailureTextCase> {};

// A file too large has its own text whatever the context; every other
// failure is the context followed by the system's text for its errno.
TEST_P(ReadFailureTextTest, GivesTheUsersText)
{
    const FailureTextCase& c = GetParam();
    EXPECT_EQ(c.failure.kind, c.kind);
    EXPECT_EQ(lib_git::read_failure_text(c.failure, "dir/file", 65536, c.context), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadFailureTextTest,
    testing::Values(
        FailureTextCase{"TooLarge", ReadFailure::too_large(65537), "unable to access: ",
                        "Refusing to open files larger than 65536 bytes, 'dir/file' was 65537 "
                        "bytes large",
                        ReadFailureKind::TooLarge},
        FailureTextCase{"OsErrorWithContext", ReadFailure::from_os_error(EACCES),
                        "unable to access 'dir/file': ",
                        "unable to access 'dir/file': Permission denied (os error 13)",
                        ReadFailureKind::OsError},
        FailureTextCase{"DirectoryAlone", ReadFailure::from_os_error(EISDIR), "",
                        "Is a directory (os error 21)", ReadFailureKind::Directory},
        FailureTextCase{"NotRegularAlone", ReadFailure::from_os_error(EINVAL), "",
                        "Invalid argument (os error 22)", ReadFailureKind::NotRegularFile}),
    [](const testing::TestParamInfo<FailureTextCase>& info) { return info.param.name; });

} // namespace

namespace {

// A mapping that keeps its descriptor reads what the file holds at the
// moment of the read, within the size mapped; one that does not keep it, a
// range past the mapping and a file cut short since all give false, so that
// the caller turns to the mapping.
TEST(MappedFileReadTest, ReadsOnlyWhatTheFileStillHolds)
{
    const test_support::TempDir dir;
    const fs::path path = dir.path() / "file";
    test_support::write_file(path, "0123456789");
    const auto kept = MappedFile::map(path, true);
    const auto not_kept = MappedFile::map(path, false);
    ASSERT_TRUE(kept && not_kept);

    const auto read = [](const MappedFile& file, std::uint64_t offset,
                         std::size_t size) -> std::optional<std::string> {
        std::string out(size, '\0');
        if (!file.read_at(offset, {reinterpret_cast<std::uint8_t*>(out.data()), size}))
            return std::nullopt;
        return out;
    };
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        std::optional<std::string> kept;
    };
    for (const Case& c :
         {Case{0, 10, "0123456789"}, Case{3, 4, "3456"}, Case{10, 0, ""}, Case{8, 3, std::nullopt},
          Case{11, 0, std::nullopt}, Case{~std::uint64_t{0}, 2, std::nullopt}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
        EXPECT_EQ(read(*kept, c.offset, c.size), c.kept);
        if (c.size > 0) {
            EXPECT_EQ(read(*not_kept, c.offset, c.size), std::nullopt);
        }
    }

    fs::resize_file(path, 5);
    EXPECT_EQ(read(*kept, 0, 5), std::optional<std::string>("01234"));
    EXPECT_EQ(read(*kept, 3, 4), std::nullopt);
}

} // namespace
