/*
 * Describes each path of a tree by its lstat metadata, keyed by path, so two snapshots can be
 * compared as maps. File contents are not read: a rewrite shows through the times, size or inode.
 */
#include "file_tree.hpp"

#include <sys/stat.h>

namespace test_support {

namespace {

// Serves comparison only: nanoseconds are not padded, so 5 s and 7 ns give "5.7".
std::string time_text(const timespec& time)
{
    return std::to_string(time.tv_sec) + "." + std::to_string(time.tv_nsec);
}

} // namespace

std::map<std::string, std::string> snapshot(const std::filesystem::path& root)
{
    std::map<std::string, std::string> entries;
    const auto add = [&](const std::filesystem::path& path) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            entries[path.string()] = "cannot be examined";
            return;
        }
        entries[path.string()] = "mode " + std::to_string(st.st_mode) + " owner " +
                                 std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) +
                                 " size " + std::to_string(st.st_size) + " inode " +
                                 std::to_string(st.st_ino) + " mtime " + time_text(st.st_mtim) +
                                 " ctime " + time_text(st.st_ctim);
    };
    // The iterator yields only what lies below the root.
    add(root);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) add(entry.path());
    return entries;
}

} // namespace test_support
