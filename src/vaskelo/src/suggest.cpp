/*
 * Finds the known long option closest to a given name. Both names are decoded to code points and
 * scored by Jaro similarity, from 0 for nothing shared to 1 for equal, and the best candidate
 * above the threshold wins.
 */
#include "suggest.hpp"

#include "lib_cli/utf8.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace vaskelo {
namespace {

// The command's long option names, hidden one included, in declaration order.
constexpr std::array<std::string_view, 3> k_long_names = {"quiet", "help", "version"};

// A score must exceed this for its name to be suggested.
constexpr double k_suggestion_threshold = 0.7;

} // namespace

double jaro_similarity(std::string_view given, std::string_view candidate)
{
    const std::u32string a = lib_cli::decode_utf8(given);
    const std::u32string b = lib_cli::decode_utf8(candidate);
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;

    const std::size_t half = std::max(a.size(), b.size()) / 2;
    // Lengths 5 and 7 give half 3 and window 2. A half of 0 is kept apart because subtracting 1
    // would wrap the unsigned value.
    const std::size_t window = half > 0 ? half - 1 : 0;

    // Each character of `a`, from the left, takes the first free equal
    // character of `b` within the window.
    std::vector<bool> b_matched(b.size(), false);
    std::u32string a_matches;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t low = i > window ? i - window : 0;
        const std::size_t high = std::min(b.size(), i + window + 1);
        for (std::size_t j = low; j < high; ++j) {
            if (!b_matched[j] && b[j] == a[i]) {
                b_matched[j] = true;
                a_matches += a[i];
                break;
            }
        }
    }
    if (a_matches.empty()) return 0.0;

    std::u32string b_matches;
    for (std::size_t j = 0; j < b.size(); ++j) {
        if (b_matched[j]) b_matches += b[j];
    }
    std::size_t differing = 0;
    for (std::size_t k = 0; k < a_matches.size(); ++k) {
        // Each match added one character to `a_matches` and marked one in `b`, so both strings
        // have the same length and the index stays in range.
        if (a_matches[k] != b_matches[k]) ++differing;
    }

    const auto m = static_cast<double>(a_matches.size());
    // Two differing places make one transposition; an odd count rounds down. For "quite" against
    // "quiet" all 5 characters match and 2 places differ, so t is 1 and the score is (1 + 1 + 4/5)
    // / 3, about 0.93.
    const auto t = static_cast<double>(differing / 2);
    return ((m / static_cast<double>(a.size()) + m / static_cast<double>(b.size())) + (m - t) / m) /
           3.0;
}

std::optional<std::string_view> best_match(std::string_view given,
                                           std::span<const std::string_view> candidates)
{
    std::optional<std::string_view> best;
    double best_score = 0.0;
    for (const std::string_view candidate : candidates) {
        const double score = jaro_similarity(given, candidate);
        // On equal scores the later candidate replaces the earlier one.
        if (score > k_suggestion_threshold && score >= best_score) {
            best = candidate;
            best_score = score;
        }
    }
    return best;
}

std::optional<std::string_view> suggest_long_option(std::string_view given)
{
    return best_match(given, k_long_names);
}

} // namespace vaskelo
