#include "lib_git/refname.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace {

using lib_git::is_valid_ref_component;
using lib_git::is_valid_ref_name;
using lib_git::is_valid_symbolic_target;

struct NameCase {
    std::string_view name;
    bool valid;
};

// Each verdict agrees with `git check-ref-format --allow-onelevel`.
constexpr NameCase k_name_cases[] = {
    {"refs/remotes/origin/main", true},
    {"HEAD", true},
    {"refs/heads/foo./bar", true}, // only the whole name may not end in '.'
    {"refs/heads/foo@bar", true},
    {"refs/heads/@", true}, // '@' is refused only as the whole name
    {"refs/heads/a{b", true},
    {"refs/heads/a.lockx", true},
    {"refs/heads/-x", true},
    {"refs/heads/\xc3\xbcml\xc3\xa4ut", true}, // bytes above 0x7f are allowed
    {"", false},
    {"@", false},
    {"refs/heads/", false},
    {"/refs/heads/x", false},
    {"refs//heads/x", false},
    {"refs/heads/.hidden", false},
    {"refs/heads/.", false},
    {"refs/heads/..", false},
    {"refs/heads/x.lock", false},
    {"refs/heads/.lock", false},
    {"refs/heads/x.lock/y", false},
    {"refs/heads/a..b", false},
    {"refs/heads/a@{b", false},
    {"refs/heads/x.", false},
    {"refs/heads/a b", false},
    {"refs/heads/a\tb", false},
    {"refs/heads/a\x7f", false},
    {"refs/heads/a\x01", false},
    {"refs/heads/a~1", false},
    {"refs/heads/a^", false},
    {"refs/heads/a:b", false},
    {"refs/heads/a?", false},
    {"refs/heads/a*", false},
    {"refs/heads/a[", false},
    {"refs/heads/a\\b", false},
};

TEST(RefName, FollowsGitsRules)
{
    for (const auto& c : k_name_cases)
        EXPECT_EQ(is_valid_ref_name(c.name), c.valid) << "name: " << c.name;
}

// A run judges each name as the whole check does, also when the name
// before it shares its directory and only the rest is checked: each case
// comes after a valid name of its own directory, and then all of them in a
// row.
TEST(RefName, ARunOfNamesJudgesEachAsAlone)
{
    for (const auto& c : k_name_cases) {
        lib_git::RefNameRun run;
        EXPECT_TRUE(run.is_valid("refs/heads/ok"));
        EXPECT_EQ(run.is_valid(c.name), c.valid) << "name: " << c.name;
    }
    lib_git::RefNameRun run;
    for (const auto& c : k_name_cases) EXPECT_EQ(run.is_valid(c.name), c.valid) << c.name;
    constexpr NameCase k_nested[] = {
        {"refs/remotes/origin/a/b", true},       {"refs/remotes/origin/a/.b", false},
        {"refs/remotes/origin/a/b.", false},     {"refs/remotes/origin/a/", false},
        {"refs/remotes/origin/a/b.lock", false}, {"refs/remotes/origin/a/@", true},
        {"refs/remotes/origin/a/c/d", true},     {"refs/remotes/origin/a/c//d", false},
    };
    for (const auto& c : k_nested) EXPECT_EQ(run.is_valid(c.name), c.valid) << c.name;
}

TEST(RefName, EmbeddedNulIsInvalid)
{
    using namespace std::string_view_literals;
    EXPECT_FALSE(is_valid_ref_name("refs/heads/a\0b"sv));
}

TEST(RefName, ComponentRules)
{
    EXPECT_TRUE(is_valid_ref_component("origin"));
    EXPECT_TRUE(is_valid_ref_component("v1.0"));
    EXPECT_FALSE(is_valid_ref_component(""));
    EXPECT_FALSE(is_valid_ref_component(".git"));
    EXPECT_FALSE(is_valid_ref_component("main.lock"));
    EXPECT_FALSE(is_valid_ref_component("a/b"));
}

TEST(RefName, SymbolicTargetsStayInsideTheReferenceDirectories)
{
    constexpr NameCase k_cases[] = {
        {"refs/remotes/origin/main", true},
        {"HEAD", true},
        {"ORIG_HEAD", true},
        {"head", false},
        {"main", false},
        {"refs/../config", false},
        {"../outside", false},
        {"/etc/passwd", false},
        {"refs/heads/x.lock", false},
    };
    for (const auto& c : k_cases)
        EXPECT_EQ(is_valid_symbolic_target(c.name), c.valid) << "target: " << c.name;
}

} // namespace
