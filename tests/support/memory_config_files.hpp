// Configuration files served from memory rather than the disk, for tests
// and fuzz targets of the configuration loader: every path asked for is
// noted, so that a caller can check which files a load tried to open.
#pragma once

#include "lib_git/config.hpp"

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct MemoryConfigFiles {
    std::map<std::string, std::string, std::less<>> files;
    std::vector<std::string> asked;

    // A reader over `files`: a missing path fails with ENOENT, one over the
    // size limit as a file that is too large.
    lib_git::ConfigFileReader reader()
    {
        return [this](const std::filesystem::path& path, std::uint64_t max_size,
                      lib_git::ConfigFileRule) -> std::expected<std::string, lib_git::ReadFailure> {
            asked.push_back(path.string());
            const auto found = files.find(path.string());
            if (found == files.end())
                return std::unexpected(lib_git::ReadFailure::from_os_error(ENOENT));
            if (found->second.size() > max_size)
                return std::unexpected(lib_git::ReadFailure::too_large(found->second.size()));
            return found->second;
        };
    }
};

} // namespace test_support
