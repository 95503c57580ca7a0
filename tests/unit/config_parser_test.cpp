/*
 * Compares lib_git's configuration parser with the git program itself. A case's text is written to
 * a file, git lists or reads it, and the library parses the same text; list_z brings the library's
 * variables into git's output form so the two can be compared byte by byte, and bad_line_of
 * reduces refusals to their line number. Fixed expectations stand where git is not asked: inner
 * white space, canonical keys and the text shared between keys. The comparing tests need a git
 * program that can be run.
 */
#include "harness.hpp"
#include "lib_git/config_parser.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using lib_git::canonical_config_key;
using lib_git::parse_config;
using lib_git::parse_config_bool;

// What `git config --list -z` prints for these variables: the key, a line
// feed and the value when there is one, then a NUL.
std::string list_z(const std::vector<lib_git::ConfigVariable>& variables)
{
    // A key without a value and one with an empty value stay apart: "k" gives sec.k and a NUL, "j
    // =" gives sec.j, a line feed and a NUL.
    std::string listing;
    for (const auto& variable : variables) {
        listing += variable.key;
        if (variable.value) listing += "\n" + *variable.value;
        // Added as a char: a string literal holding only a NUL would read as an empty C string and
        // add nothing.
        listing += '\0';
    }
    return listing;
}

// The line number in git's "bad config line <n> in file <f>".
std::string bad_line_of(const std::string& message)
{
    const std::string marker = "bad config line ";
    const auto at = message.find(marker);
    // Returning the message itself keeps a refusal without a line number from matching a number,
    // and shows the text when the comparison fails.
    if (at == std::string::npos) return "<no line in: " + message + ">";
    const auto start = at + marker.size();
    return message.substr(start, message.find(' ', start) - start);
}

struct Text {
    const char* name;
    std::string content;
};

TEST(ConfigParser, ReadsWhatGitReads)
{
    const std::vector<Text> cases = {
        {"sections and names fold case", "[Core]\n\tBare = false\n\tFileMode = TRUE\n"},
        {"quoted subsection keeps case", "[remote \"Origin\"]\n\turl = x\n"},
        {"escapes in a subsection", "[sec \"a\\\"b\\\\c\\d\"]\nk = 1\n"},
        {"legacy dotted header folds whole", "[Sec.Sub]\nk = 1\n[a.B \"C\"]\nk = 2\n"},
        {"header and variable on one line", "[sec]k=v\n[sec] j = w\n"},
        {"header without a name before its subsection", "[ \"x\"]\nk=1\n[.y]\nk=2\n"},
        {"valueless, empty and quoted-empty values", "[sec]\n\tk\n\tj =\n\tl = \"\"\n"},
        {"outer white space trimmed, inner kept", "[sec]\nk =   x  y   \n"},
        {"quotes protect white space", "[sec]\nk =  \" a \" b \n"},
        {"comments", "; c\n# d\n[sec] ; x\nk = v # y\nj = v;z\n"},
        {"comment characters inside quotes", "[sec]\nk = \"a;b#c\" ; d\n"},
        {"escape sequences", "[sec]\nk = \\n\\t\\b\\\\\\\"\n"},
        {"line continuation", "[sec]\nk = a\\\n  b\nj = \"x\\\ny\"\n"},
        {"backslash at the end of the text", "[sec]\nk = a\\"},
        {"no final line feed", "[sec]\nk = v"},
        {"CRLF line endings", "[sec]\r\nk = v\r\n\r\nj\r\n"},
        {"byte order mark", "\xef\xbb\xbf[sec]\nk=v\n"},
        {"names with digits and dashes", "[sec-1]\nk-2x = y\n"},
        {"tab before the equals sign", "[sec]\nk\t= v\n"},
        {"repeated sections and keys", "[sec]\nk=v\n[sec]\nk=w\n"},
        {"variable before any section", "k = v\n[sec]\nj = w\n"},
        {"empty file", ""},
        {"only comments and blank lines", "\n\n  # x\n\t; y\n"},
    };
    test_support::TempDir dir;
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        test_support::write_file(dir.path() / "config", content);
        const auto git = test_support::run_program_in(dir.path(), "git",
                                                      {"config", "-f", "config", "--list", "-z"});
        // Git's answer is the reference, so a case it refuses does not belong in this table and
        // stops the test before the library is judged.
        ASSERT_EQ(git.status, 0) << git.err;
        const auto ours = parse_config(content, "file config");
        ASSERT_TRUE(ours.has_value()) << ours.error().message;
        // Order and repeated keys count too: the sec.k given twice must appear twice, v before w.
        EXPECT_EQ(list_z(*ours), git.out);
    }
}

// Git's documentation says inner white space is kept verbatim, and Git
// since 2.46 does so; older versions (like the one that may be installed)
// turned each inner tab or carriage return into a space. We keep it.
TEST(ConfigParser, KeepsInnerWhiteSpaceVerbatim)
{
    // The tab and carriage return between a and d stay, while the space and tab before the line
    // feed are trimmed.
    const auto variables = parse_config("[sec]\nk = a\tb\rc  d \t\n", "file config");
    ASSERT_TRUE(variables.has_value());
    ASSERT_EQ(variables->size(), 1u);
    EXPECT_EQ((*variables)[0].value, std::optional<std::string>("a\tb\rc  d"));
}

TEST(ConfigParser, RefusesWhatGitRefusesOnTheSameLine)
{
    const std::vector<Text> cases = {
        {"space after the closing quote", "[sec \"x\" ]\nk=v\n"},
        {"unterminated header", "[sec\n"},
        {"unterminated header at the end", "[sec]\nk=v\n\n\n[x"},
        {"unterminated subsection", "[sec \"x\n"},
        {"subsection without quotes", "[sec x]\n"},
        {"empty header", "[]\n"},
        {"bad character in a section name", "[se_c]\n"},
        {"unterminated quote", "[sec]\nk = \"abc\nj = 1\n"},
        {"unterminated quote at the end", "[sec]\nk = \"abc"},
        {"unknown escape", "[sec]\nk = a\\qb\n"},
        {"name starting with a digit", "[sec]\n1k = v\n"},
        {"name with an underscore", "[sec]\nk_1 = v\n"},
        {"missing equals sign", "[sec]\nk v\n"},
        {"carriage return alone after a name", "[sec]\nk\rv\n"},
        {"partial byte order mark", "\xef\xbbx[sec]\nk=v\n"},
        {"stray character", "[sec]\n=v\n"},
    };
    test_support::TempDir dir;
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        test_support::write_file(dir.path() / "config", content);
        const auto git = test_support::run_program_in(dir.path(), "git",
                                                      {"config", "-f", "config", "--list", "-z"});
        ASSERT_NE(git.status, 0) << "git accepted it";
        const auto ours = parse_config(content, "file config");
        ASSERT_FALSE(ours.has_value());
        // Only the line number is compared with git; the end of the message is checked on its own,
        // against the name passed to parse_config.
        EXPECT_EQ(bad_line_of(ours.error().message), bad_line_of(git.err));
        EXPECT_TRUE(ours.error().message.ends_with(" in file config")) << ours.error().message;
    }
}

TEST(ConfigParser, CanonicalKeysFoldSectionAndNameOnly)
{
    // The section ends at the first dot and the name starts after the last; what lies between
    // keeps its case and may hold dots of its own. So Remote.Origin.URL folds to
    // remote.Origin.url. A line feed in the middle part, or a character not allowed in the section
    // or the name, gives no key.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"core.commitGraph", "core.commitgraph"},
        {"Remote.Origin.URL", "remote.Origin.url"},
        {"includeIf.gitdir:~/Work/.path", "includeif.gitdir:~/Work/.path"},
        {"a.b.c.d", "a.b.c.d"},
        {"sec.k-1", "sec.k-1"},
        {"nosection", std::nullopt},
        {".name", std::nullopt},
        {"sec.", std::nullopt},
        {"sec.1name", std::nullopt},
        {"se_c.name", std::nullopt},
        {"sec.na_me", std::nullopt},
        {"sec.sub\nline.name", std::nullopt},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(canonical_config_key(key), expected) << "key: " << key;
}

// Each value is compared with `git config --bool`, which fails where a value
// is no boolean.
TEST(ConfigParser, BooleansReadAsGitReadsThem)
{
    const std::vector<std::string> values = {
        "true",
        "TRUE",
        "Yes",
        "on",
        "false",
        "No",
        "OFF",
        "",
        "0",
        "1",
        "-5",
        "0x0",
        "0X1f",
        "010",
        "1k",
        "0k",
        "2g",
        " 5",
        "5 ",
        " on",
        "maybe",
        "k",
        "1kb",
        "09",
        "+",
        "2147483647",
        "2147483648",
        "-2147483648",
        "99999999999999999999",
    };
    test_support::TempDir dir;
    for (const auto& value : values) {
        SCOPED_TRACE("value: \"" + value + "\"");
        // Quoted, so the outer spaces of " 5" and "5 " reach the boolean reader and are not
        // trimmed by the parser.
        test_support::write_file(dir.path() / "config", "[a]\n\tb = \"" + value + "\"\n");
        const auto git = test_support::run_program_in(dir.path(), "git",
                                                      {"config", "-f", "config", "--bool", "a.b"});
        // Three outcomes: empty when git fails, otherwise true or false from what it printed.
        std::optional<bool> expected;
        if (git.status == 0) expected = git.out == "true\n";
        EXPECT_EQ(parse_config_bool(value), expected);
    }
    // The loop above cannot produce a key without an equals sign, so this case is checked without
    // git.
    EXPECT_EQ(parse_config_bool(std::nullopt), std::optional<bool>(true)) << "a valueless key";
}

// The variables under one header share the header's text: a long header
// followed by many variables is held once. Each key still reads as its
// whole dotted name.
TEST(ConfigParser, VariablesOfOneSectionShareItsName)
{
    const std::string section(64 * 1024, 's');
    const auto variables =
        parse_config("[" + section + "]\n\ta\n\tB = 1\n[" + section + "]\n\tc\n", "file config");
    ASSERT_TRUE(variables.has_value());
    ASSERT_EQ(variables->size(), 3u);
    const auto& keys = *variables;
    // The addresses are compared, not the text: the first two keys must point at the same stored
    // section, while the second header is stored separately even though its name is equal.
    EXPECT_EQ(keys[0].key.section().data(), keys[1].key.section().data()) << "one header";
    EXPECT_NE(keys[1].key.section().data(), keys[2].key.section().data()) << "another header";
    EXPECT_EQ(keys[1].key.str(), section + ".b");
    EXPECT_TRUE(keys[1].key == section + ".b");
    EXPECT_FALSE(keys[1].key == section + ".a");
    // Same length and same letters as the real key, but with the dot after the b, so the place of
    // the dot must count in the comparison.
    EXPECT_FALSE(keys[1].key == section + "b.");
    EXPECT_EQ(keys[1].key.name(), "b");

    // Built from one dotted text, the key splits at its last dot. The prefixes below end in the
    // section, cross the dot into the name, differ in the name and differ at the dot itself.
    const lib_git::ConfigKey dotted("remote.Origin.url");
    EXPECT_EQ(dotted.section(), "remote.Origin");
    EXPECT_EQ(dotted.name(), "url");
    EXPECT_TRUE(dotted.starts_with("remote.Or"));
    EXPECT_TRUE(dotted.starts_with("remote.Origin.u"));
    EXPECT_FALSE(dotted.starts_with("remote.Origin.x"));
    EXPECT_FALSE(dotted.starts_with("remote.Origin-url"));
}

} // namespace
