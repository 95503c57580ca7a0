// Suggestions for mistyped long options, by Jaro similarity.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vaskelo {

// The Jaro similarity of two texts, over their characters (UTF-8 decoded,
// ill-formed bytes each counting as one replacement character). 1 when both
// are empty, 0 when exactly one is or nothing matches.
double jaro_similarity(std::string_view given, std::string_view candidate);

// The candidate most like `given`: the highest score above 0.7, a later
// candidate winning a tie. Nothing when none scores above 0.7.
std::optional<std::string_view> best_match(std::string_view given,
                                           std::span<const std::string_view> candidates);

// The long option name most like `given` (without "--" and value), among
// "quiet", "help" and "version", by best_match.
std::optional<std::string_view> suggest_long_option(std::string_view given);

} // namespace vaskelo
