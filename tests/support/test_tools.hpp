// The tools some tests need that are newer than the installed ones, as
// scripts/test-tools leaves them in its cache: a git that writes reftable
// references, and starship. Where one cannot be had, the answer says why, so
// that the test that needs it fails with that reason instead of skipping.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The directory scripts/test-tools fills: VASKELO_TEST_TOOLS, else
// $XDG_CACHE_HOME/vaskelo-test-tools, else $HOME/.cache/vaskelo-test-tools.
std::filesystem::path test_tools_dir();

// A git of 2.45 or later: the one in the cache, else the installed git when
// it is new enough.
std::expected<std::string, std::string> modern_git();

// The words that start starship: that release's dynamic loader with its
// library directory, then the program; the caller appends "prompt" and so on.
std::expected<std::vector<std::string>, std::string> starship_command();

} // namespace test_support
