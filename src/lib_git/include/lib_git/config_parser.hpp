// The syntax of Git's configuration files, parsed from text.
//
// Reading files, following includes and merging levels happen in config.hpp;
// this unit only turns the bytes of one file into its variables, so tests and
// fuzzers can feed it strings.
#pragma once

#include "lib_git/error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lib_git {

// A variable's full dotted name, held as the section (with its subsection)
// and the name. The variables under one section header share the header's
// text, so a long header followed by many variables is held once, not once
// per variable: memory follows the size of the file, never a product of
// sizes in it.
class ConfigKey {
public:
    ConfigKey() = default;
    // From the dotted form: the section is everything before the last dot.
    // Implicit, so that keys can be written as text where entries are built.
    ConfigKey(std::string_view key);
    ConfigKey(const char* key) : ConfigKey(std::string_view(key)) {}
    ConfigKey(const std::string& key) : ConfigKey(std::string_view(key)) {}
    // `section` null for a variable that comes before any section header.
    ConfigKey(std::shared_ptr<const std::string> section, std::string name);

    std::string_view section() const;
    const std::string& name() const { return m_name; }
    std::size_t size() const;
    bool starts_with(std::string_view prefix) const;
    // The dotted form, built on each call.
    std::string str() const;
    operator std::string() const { return str(); }

    // Compares with a dotted name, byte for byte.
    friend bool operator==(const ConfigKey& key, std::string_view text);

private:
    std::shared_ptr<const std::string> m_section;
    std::string m_name;
};

// One variable as written. The key is the full dotted name as Git spells it
// internally: the section and the variable name lowercased, a quoted
// subsection kept as written, a legacy "[section.sub]" header lowercased whole.
struct ConfigVariable {
    ConfigKey key;
    // nullopt for a variable written without "=", which reads as true.
    std::optional<std::string> value;
    int line = 0;
};

// Parses the text of one configuration file. A syntax error fails with
// "bad config line <n> in <origin>".
Result<std::vector<ConfigVariable>> parse_config(std::string_view text, std::string_view origin);

// A key as given to a lookup or in GIT_CONFIG_KEY_<n>, brought into the form
// the parser produces: section and name lowercased, the subsection untouched.
// nullopt when the key has no section, no name, or a character Git refuses.
std::optional<std::string> canonical_config_key(std::string_view key);

// Git's reading of a boolean: no value is true; "" is false; "true", "yes",
// "on" and "false", "no", "off" in any case; otherwise an integer, true when
// not zero. nullopt when the text is none of these.
std::optional<bool> parse_config_bool(const std::optional<std::string>& value);

// Git's reading of an integer: decimal, octal ("0" prefix) or hexadecimal
// ("0x"), optionally signed, with an optional "k", "m" or "g" unit. nullopt
// when malformed or out of the range of a 32-bit int.
std::optional<int> parse_config_int(const std::optional<std::string>& value);

} // namespace lib_git
