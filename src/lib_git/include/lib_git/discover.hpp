// Finding the repository that holds the current directory.
//
// The search climbs from "." towards the root, probing two candidates per
// directory: its `.git` entry, then the directory itself. It never changes
// the working directory, never crosses to another device, and accepts every
// owner, recording only how far the repository is trusted.
#pragma once

#include "lib_git/environment.hpp"
#include "lib_git/error.hpp"
#include "lib_git/trust.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace lib_git {

// `.git` link files and `commondir` files hold one path; anything larger is
// refused rather than read.
inline constexpr std::uint64_t k_max_link_file_size = 65536;

struct DiscoveredRepository {
    // The Git directory, relative to the working directory while the search
    // had not left "." (".git" or "."), absolute otherwise.
    std::filesystem::path git_dir;
    TrustLevel trust = TrustLevel::Reduced;
};

// The working directory as the operating system reports it (physical, with
// symbolic links resolved). Fails with
// "Could not obtain the current working directory".
Result<std::filesystem::path> current_directory();

// Where discovery and the open read the working directory: current_directory()
// in the program.
using CurrentDirectory = std::function<Result<std::filesystem::path>()>;

// Searches upwards from ".", reading the working directory once, through
// `current_directory`, before it starts; SUDO_UID in `environment` counts
// for the trust check. Fails with the not-found, device-limit,
// inaccessible-directory or trust-check message.
Result<DiscoveredRepository> discover_repository(const Environment& environment,
                                                 const CurrentDirectory& current_directory);

// The path a `.git` link file's content names: the text after "gitdir: ",
// up to a NUL and without trailing line ends. nullopt when the content does
// not start with that prefix or names nothing.
std::optional<std::string_view> parse_git_link(std::string_view content);

// The common directory a `commondir` file's `content` names: `git_dir`
// joined with the path it holds (white space at the end and anything from a
// NUL on dropped), or `git_dir` itself when it holds none.
std::filesystem::path common_dir_from(const std::filesystem::path& git_dir,
                                      std::string_view content);

// The Git-directory test. For a regular file, the `.git` link it holds is
// followed first. Returns the Git directory the candidate stands for, or
// nullopt when it is none; the reason is never reported.
std::optional<std::filesystem::path> git_directory_of(const std::filesystem::path& candidate);

// The common directory named by `git_dir`/commondir, or `git_dir` itself when
// there is no such file. Fails with the file's read error, or with
// "Refusing to open files larger than 65536 bytes, '<path>' was <n> bytes large".
Result<std::filesystem::path> read_common_dir(const std::filesystem::path& git_dir);

// SUDO_UID as the trust check reads it: decimal digits with an optional
// leading "+", fitting in 32 bits.
std::optional<std::uint32_t> parse_sudo_uid(std::string_view text);

// Full when `owner` is the effective user, or the user that `sudo_uid` (the
// value of SUDO_UID, or null) names; Reduced otherwise.
TrustLevel trust_for_owner(uid_t owner, uid_t effective_uid, const char* sudo_uid);

// The trust level of a candidate, judged by its own owner (a final symbolic
// link is not followed) and SUDO_UID in `environment`. Fails with
// "Could not determine trust level for path '<candidate>'."
Result<TrustLevel> trust_level_of(const std::filesystem::path& candidate,
                                  const Environment& environment);

} // namespace lib_git
