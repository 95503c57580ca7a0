/*
 * Checks a path wildcard matcher against fixed expectations, from single rules up to patterns
 * built to be costly. A table of text and pattern pairs is run twice per row, once respecting case
 * and once ignoring it. Two patterns of 100000 repeated stars then have to come back as no match,
 * while a shallow one of the same shape still matches. Last, star-heavy patterns run under a step
 * budget that the call draws down, which ties the cost to the two lengths. Each test builds its
 * own data, so they can run in any order.
 */
#include "lib_git/wildmatch.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// Rows are filled by position, with the text before the pattern, while wildmatch_path takes the
// pattern first. Both are strings, so a row with the two swapped still compiles and simply tests
// something else.
struct Case {
    bool matches;             // case-sensitive
    // Where the two columns differ in this table, the match appears only when case is ignored: "a"
    // fails "[A-Z]" with case respected and passes without.
    bool matches_ignore_case; // case-insensitive
    std::string text;
    std::string pattern;
};

// Rows of Git's own wildmatch test table (t3070), the columns for path
// matching (WM_PATHNAME) with and without case folding. A "**" that is not a
// whole path component acts as a single "*", as in current Git (checked
// with `git ls-files ':(glob)<pattern>'`).
TEST(Wildmatch, AgreesWithGitsTable)
{
    // Bracket rows follow character codes. "[--A]" is a range from '-' (0x2D) to 'A' (0x41), so
    // '5' (0x35) is inside, while "[ --]" ends at 0x2D and leaves out '0' (0x30). In "[a-e-n]" the
    // second '-' stands for itself, since a range has just ended: '-' matches and 'j' does not. An
    // unknown class name such as [:spaci:] fails the pattern even though [:digit:] before it
    // accepts "1". An unclosed bracket or a trailing lone backslash matches nothing, not even its
    // own text.
    const std::vector<Case> cases = {
        // Basic features
        {true, true, "foo", "foo"},
        {false, false, "foo", "bar"},
        {true, true, "", ""},
        {true, true, "foo", "???"},
        {false, false, "foo", "??"},
        {true, true, "foo", "*"},
        {true, true, "foo", "f*"},
        {false, false, "foo", "*f"},
        {true, true, "foo", "*foo*"},
        {true, true, "foobar", "*ob*a*r*"},
        {true, true, "aaaaaaabababab", "*ab"},
        {true, true, "foo*", R"(foo\*)"},
        {false, false, "foobar", R"(foo\*bar)"},
        {true, true, R"(f\oo)", R"(f\\oo)"},
        {true, true, "ball", "*[al]?"},
        {false, false, "ten", "[ten]"},
        {true, true, "ten", "**[!te]"},
        {false, false, "ten", "**[!ten]"},
        {true, true, "ten", "t[a-g]n"},
        {false, false, "ten", "t[!a-g]n"},
        {true, true, "ton", "t[!a-g]n"},
        {true, true, "ton", "t[^a-g]n"},
        {true, true, "a]b", "a[]]b"},
        {true, true, "a-b", "a[]-]b"},
        {false, false, "aab", "a[]-]b"},
        {true, true, "aab", "a[]a-]b"},
        {true, true, "]", "]"},
        // Slashes
        {false, false, "foo/baz/bar", "foo*bar"},
        {false, false, "foo/baz/bar", "foo**bar"},
        {true, true, "foobazbar", "foo**bar"},
        {true, true, "foo/baz/bar", "foo/**/bar"},
        {true, true, "foo/baz/bar", "foo/**/**/bar"},
        {true, true, "foo/b/a/z/bar", "foo/**/bar"},
        {true, true, "foo/bar", "foo/**/bar"},
        {true, true, "foo/bar", "foo/**/**/bar"},
        {false, false, "foo/bar", "foo?bar"},
        {false, false, "foo/bar", "foo[/]bar"},
        {false, false, "foo/bar", "foo[^a-z]bar"},
        {true, true, "foo-bar", "f[^eiu][^eiu][^eiu][^eiu][^eiu]r"},
        {true, true, "foo", "**/foo"},
        {true, true, "bar/baz/foo", "**/foo"},
        {false, false, "bar/baz/foo", "*/foo"},
        {false, false, "foo/bar/baz", "**/bar*"},
        {true, true, "deep/foo/bar/baz", "**/bar/*"},
        {false, false, "deep/foo/bar/baz/", "**/bar/*"},
        {true, true, "deep/foo/bar/baz/", "**/bar/**"},
        {false, false, "deep/foo/bar", "**/bar/*"},
        {true, true, "deep/foo/bar/", "**/bar/**"},
        {false, false, "foo/bar/baz", "**/bar**"},
        {true, true, "foo/bar/baz/x", "*/bar/**"},
        {false, false, "deep/foo/bar/baz/x", "*/bar/**"},
        {true, true, "deep/foo/bar/baz/x", "**/bar/*/*"},
        // Escapes and malformed patterns
        {false, false, "acrt", "a[c-c]st"},
        {true, true, "acrt", "a[c-c]rt"},
        {false, false, "]", "[!]-]"},
        {true, true, "a", "[!]-]"},
        {false, false, "", R"(\)"},
        {false, false, R"(\)", R"(\)"},
        {false, false, R"(XXX/\)", R"(*/\)"},
        {true, true, R"(XXX/\)", R"(*/\\)"},
        {true, true, "[ab]", R"(\[ab])"},
        {true, true, "[ab]", "[[]ab]"},
        {true, true, "[ab]", "[[:]ab]"},
        {false, false, "[ab]", "[[::]ab]"},
        {true, true, "[ab]", "[[:digit]ab]"},
        {true, true, "[ab]", R"([\[:]ab])"},
        {true, true, "?a?b", R"(\??\?b)"},
        {true, true, "abc", R"(\a\b\c)"},
        {false, false, "foo", ""},
        {true, true, "foo/bar/baz/to", "**/t[o]"},
        // Character classes
        {true, true, "a1B", "[[:alpha:]][[:digit:]][[:upper:]]"},
        {false, true, "a", "[[:digit:][:upper:][:space:]]"},
        {true, true, "A", "[[:digit:][:upper:][:space:]]"},
        {false, false, "1", "[[:digit:][:upper:][:spaci:]]"},
        {true, true, " ", "[[:digit:][:upper:][:space:]]"},
        {false, false, ".", "[[:digit:][:upper:][:space:]]"},
        {true, true, ".", "[[:digit:][:punct:][:space:]]"},
        {true, true, "D", "[[:xdigit:]]"},
        {true, true, "_",
         "[[:alnum:][:alpha:][:blank:][:cntrl:][:digit:][:graph:][:lower:][:print:][:punct:][:"
         "space:][:upper:][:xdigit:]]"},
        {true, true, ".",
         "[^[:alnum:][:alpha:][:blank:][:cntrl:][:digit:][:lower:][:space:][:upper:][:xdigit:]]"},
        {true, true, "5", "[a-c[:digit:]x-z]"},
        {false, false, "q", "[a-c[:digit:]x-z]"},
        // Ranges
        {true, true, "]", R"([\\-^])"},
        {false, false, "[", R"([\\-^])"},
        {true, true, "-", R"([\-_])"},
        {true, true, "]", R"([\]])"},
        {false, false, R"(\])", R"([\]])"},
        {false, false, "ab", "a[]b"},
        {false, false, "a[]b", "a[]b"},
        {false, false, "ab[", "ab["},
        {false, false, "ab", "[!"},
        {true, true, "-", "[-]"},
        {false, false, "-", "[a-"},
        {true, true, "5", "[--A]"},
        {false, false, "0", "[ --]"},
        {false, false, "j", "[a-e-n]"},
        {true, true, "-", "[a-e-n]"},
        {true, true, "a", "[!------]"},
        {false, false, "[", "[]-a]"},
        {true, true, "^", "[]-a]"},
        {true, true, "-b]", "[a-]b]"},
        {false, false, R"(\)", R"([\])"},
        {true, true, R"(\)", R"([\\])"},
        {false, false, R"(\)", R"([!\\])"},
        {true, true, "G", R"([A-\\])"},
        {true, true, "2", R"([\1-\3])"},
        {false, false, "4", R"([\1-\3])"},
        {true, true, R"(\)", R"([[-\]])"},
        {false, false, "-", R"([[-\]])"},
        // Backtracking
        {false, false, "aaabbb", "b*a"},
        {false, false, "aabcaa", "*ba*"},
        {true, true, "-adobe-courier-bold-o-normal--12-120-75-75-m-70-iso8859-1",
         "-*-*-*-*-*-*-12-*-*-*-m-*-*-*"},
        {false, false, "-adobe-courier-bold-o-normal--12-120-75-75-/-70-iso8859-1",
         "-*-*-*-*-*-*-12-*-*-*-m-*-*-*"},
        {true, true, "XXX/adobe/courier/bold/o/normal//12/120/75/75/m/70/iso8859/1",
         "XXX/*/*/*/*/*/*/12/*/*/*/m/*/*/*"},
        {true, true, "abcd/abcdefg/abcdefghijk/abcdefghijklmnop.txt", "**/*a*b*g*n*t"},
        {false, false, "abcd/abcdefg/abcdefghijk/abcdefghijklmnop.txtz", "**/*a*b*g*n*t"},
        {false, false, "foo", "*/*/*"},
        {true, true, "foo/bba/arr", "*/*/*"},
        {false, false, "foo/bb/aa/rr", "*/*/*"},
        {true, true, "foo/bb/aa/rr", "**/**/**"},
        {false, false, "ab/cXd/efXg/hi", "*X*i"},
        {true, true, "ab/cXd/efXg/hi", "*/*X*/*/*i"},
        {true, true, "ab/cXd/efXg/hi", "**/*X*/**/*i"},
        {true, true, "foo/bar", "foo/*"},
        {false, false, "foo/bba/arr", "foo/*"},
        {true, true, "foo/bba/arr", "foo/**"},
        {false, false, "foo/bba/arr", "foo**"},
        {false, false, "foo/bba/arr", "foo/**arr"},
        // Case folding
        {false, true, "a", "[A-Z]"},
        {false, true, "A", "[a-z]"},
        {false, true, "a", "[[:upper:]]"},
        {false, true, "A", "[[:lower:]]"},
        {false, true, "A", "[B-Za]"},
        {false, true, "A", "[B-a]"},
        {false, true, "z", "[Z-y]"},
        {true, true, "Z", "[Z-y]"},
        {false, true, "/Work/Repo/.git", "/work/**"},
    };
    // The names bind by position, so their order has to follow the fields of Case.
    for (const auto& [matches, matches_ignore_case, text, pattern] : cases) {
        // A failed expectation does not stop the loop, so one run reports all the wrong rows. The
        // message carries the pattern and text because the row has no other label.
        EXPECT_EQ(lib_git::wildmatch_path(pattern, text, false), matches)
            << "pattern '" << pattern << "' text '" << text << "'";
        EXPECT_EQ(lib_git::wildmatch_path(pattern, text, true), matches_ignore_case)
            << "ignoring case: pattern '" << pattern << "' text '" << text << "'";
    }
}

// Patterns come from configuration files. One nested deeper than any real
// pattern is refused as a mismatch instead of exhausting the stack.
TEST(Wildmatch, DeepNestingIsNoMatchNotACrash)
{
    // The final "x" differs from the last component "c" of the text, so no match is also the true
    // answer here. What is tested is that 300001 characters of pattern return at all.
    std::string double_stars;
    for (int i = 0; i < 100000; ++i) double_stars += "**/";
    EXPECT_FALSE(lib_git::wildmatch_path(double_stars + "x", "a/b/c", false));
    EXPECT_TRUE(lib_git::wildmatch_path("**/**/**/**/c", "a/b/c", false));

    // By the wildcard rules alone this pair would match: 100000 letters are required, 200000 are
    // there, and the stars can take the rest. The expected false is therefore the refusal itself,
    // which this form of the call reports just like an ordinary mismatch.
    std::string stars;
    for (int i = 0; i < 100000; ++i) stars += "*a";
    EXPECT_FALSE(lib_git::wildmatch_path(stars, std::string(200000, 'a'), false));
}

// Patterns come from configuration files and texts from the repository (a
// branch name, a remote URL). Patterns whose stars a backtracking matcher
// would retry at every position of a text holding a '/' are answered within
// (pattern length + 1) x (text length + 1) steps: the exact budget suffices,
// one step less does not when the whole text is read.
TEST(Wildmatch, CostIsBoundedByPatternTimesText)
{
    const std::string a100(100, 'a');
    // As long as a100, 100 characters, so a pattern has the same bound on both. The '/' at index
    // 50 is what a single star cannot cross.
    const std::string split = std::string(50, 'a') + "/" + std::string(49, 'a');
    struct Bomb {
        std::string pattern;
        std::string text;
        bool matches;
    };
    // With "*a" seven times and then "*b" on 100 letters 'a', there are about 16 billion ways to
    // place the seven letters before concluding that no 'b' follows. Plain retrying could walk
    // through them, while the bound allows 17 x 101 = 1717 steps.
    const std::vector<Bomb> bombs = {
        {"*a*a*a*a*a*a*a*b", a100, false},
        {"*a*a*a*a*a*a*a*b", split, false},
        {"*a*a*a*a*a*a*a*b", a100 + "/", false},
        {"*a*a*a*a*a*a*a*a", a100, true},
        {"**a*a*a*a*a*a*a*b", a100 + "/", false},
        {"**/*a*a*a*a*a*a*a*b", split, false},
        {"**/*a*a*a*a*a*a*a*a", split, true},
        {"**/**/**/**/**/**/**/b", split + "/" + split, false},
        {"*a**a**a**a**a**a**a**b", split, false},
        {"**/a*a*a*a*a*a*a*/**", split + "/" + a100, true},
        {"[a]*[a]*[a]*[a]*[a]*[a]*[a]*[b]", split, false},
    };
    for (const auto& [pattern, text, matches] : bombs) {
        SCOPED_TRACE("pattern '" + pattern + "' text '" + text + "'");
        const std::uint64_t bound = (pattern.size() + 1) * (text.size() + 1);
        // The call lowers the budget it is given, so the bound is kept apart for the second run.
        std::uint64_t budget = bound;
        // Running out gives an empty result, which equals neither true nor false, so this line
        // also fails if the bound is too small.
        EXPECT_EQ(lib_git::wildmatch_path(pattern, text, false, budget), matches);
        // The form without a budget has to agree, so that limiting the steps never changes an
        // answer that was reached.
        EXPECT_EQ(lib_git::wildmatch_path(pattern, text, false), matches) << "unbounded";
        if (!matches) continue; // a mismatch may be known before the end
        // Set afresh, since the first run has spent from it. For the 16-character pattern that
        // matches a100 this leaves 1716 steps, one short of what reading everything takes.
        budget = bound - 1;
        // Out of steps is a third outcome, distinct from false, so a caller can tell an unfinished
        // search from a real mismatch.
        EXPECT_EQ(lib_git::wildmatch_path(pattern, text, false, budget), std::nullopt);
        EXPECT_EQ(budget, 0u) << "a match that ran out spends the whole budget";
    }
}

} // namespace
