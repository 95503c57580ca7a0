// The variables handed to the library: read from "NAME=value" entries as
// getenv() would read them, and passed on to a child whole.
#include "lib_git/environment.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Quotes a value that is set, so that an empty one, given as "", differs from (unset); the null
// check must precede building the string.
std::string value_of(const lib_git::Environment& environment, const char* name)
{
    const char* value = environment.get(name);
    return value == nullptr ? "(unset)" : "\"" + std::string(value) + "\"";
}

TEST(Environment, ReadsEntriesAsGetenvDoes)
{
    // The closing null marks the end, since from_entries() is given no count.
    const char* const entries[] = {"HOME=/home/me", "EMPTY=", "TWICE=first", "TWICE=second",
                                   "NO_EQUALS",     "A=b=c",  nullptr};
    const auto environment = lib_git::Environment::from_entries(entries);
    // A=b=c splits at its first equals sign, leaving b=c; HOM and HOME= show that a name must
    // match whole.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"HOME", "\"/home/me\""}, {"EMPTY", "\"\""},      {"TWICE", "\"first\""},
        {"NO_EQUALS", "(unset)"}, {"A", "\"b=c\""},       {"HOM", "(unset)"},
        {"HOME=", "(unset)"},     {"MISSING", "(unset)"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(value_of(environment, name), expected) << name;
    // The order is ascending, not that of the input; the second TWICE and NO_EQUALS are gone.
    EXPECT_EQ(environment.entries(),
              (std::vector<std::string>{"A=b=c", "EMPTY=", "HOME=/home/me", "TWICE=first"}));
    EXPECT_EQ(lib_git::Environment::from_entries(nullptr).entries(), std::vector<std::string>{});
}

TEST(Environment, SetAndUnsetChangeOneVariable)
{
    lib_git::Environment environment{{"HOME", "/home/me"}, {"PWD", "/"}};
    environment.set("HOME", "/elsewhere");
    // An empty value still counts as set.
    environment.set("NEW", "");
    environment.unset("PWD");
    environment.unset("NEVER_SET");
    EXPECT_EQ(value_of(environment, "HOME"), "\"/elsewhere\"");
    EXPECT_EQ(value_of(environment, "NEW"), "\"\"");
    EXPECT_EQ(value_of(environment, "PWD"), "(unset)");
    // Comparing the whole list also shows that HOME was replaced, not added twice.
    EXPECT_EQ(environment.entries(), (std::vector<std::string>{"HOME=/elsewhere", "NEW="}));
}

} // namespace
