// The state of a directory tree as far as a write would change it, for the
// tests that check the program leaves the repository as it found it.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace test_support {

// Every entry below `root`, and `root` itself, with what a write would
// change: mode, owner, size, inode and every time but the access time.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

} // namespace test_support
