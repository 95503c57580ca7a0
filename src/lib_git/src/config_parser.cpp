#include "lib_git/config_parser.hpp"

#include "git_ctype.hpp"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace lib_git {

namespace {

using git_ctype::is_alnum;
using git_ctype::is_alpha;
using git_ctype::is_space;

// Section and variable names: letters, digits and dashes.
bool is_key_char(int c)
{
    return is_alnum(static_cast<unsigned char>(c)) || c == '-';
}

char to_lower(int c)
{
    return static_cast<char>(git_ctype::to_lower(static_cast<unsigned char>(c)));
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(static_cast<unsigned char>(a[i])) !=
            to_lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Reads a configuration file character by character the way Git does: "\r\n"
// reads as "\n", and the end of the text reads as an endless run of "\n" with
// the end flag set, so every construct ends at a line feed.
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    Result<std::vector<ConfigVariable>> parse(std::string_view origin);

private:
    int next();
    bool parse_section_header();
    bool parse_quoted_subsection(int c);
    bool parse_variable();
    bool incomplete_line()
    {
        --m_line;
        return false;
    }
    std::optional<std::string> parse_value();

    std::string_view m_text;
    std::size_t m_pos = 0;
    bool m_eof = false;
    int m_line = 1;
    // The section header being read, then the one the variables share.
    std::string m_header;
    std::shared_ptr<const std::string> m_section;
    std::string m_name;
    std::vector<ConfigVariable> m_variables;
};

int Parser::next()
{
    if (m_pos >= m_text.size()) {
        // Git counts the end of the text as one more line, so an error
        // there names the line after the last one.
        m_eof = true;
        ++m_line;
        return '\n';
    }
    int c = static_cast<unsigned char>(m_text[m_pos++]);
    if (c == '\r' && m_pos < m_text.size() && m_text[m_pos] == '\n') {
        ++m_pos;
        c = '\n';
    }
    if (c == '\n') ++m_line;
    return c;
}

Result<std::vector<ConfigVariable>> Parser::parse(std::string_view origin)
{
    // A UTF-8 byte order mark is skipped; a partial one is an error.
    static constexpr std::string_view k_bom = "\xef\xbb\xbf";
    std::size_t bom_matched = 0;
    bool in_bom = true;
    bool comment = false;

    for (;;) {
        const int c = next();
        if (in_bom) {
            if (c == static_cast<unsigned char>(k_bom[bom_matched])) {
                if (++bom_matched == k_bom.size()) in_bom = false;
                continue;
            }
            if (bom_matched != 0) break;
            in_bom = false;
        }
        if (c == '\n') {
            if (m_eof) return std::move(m_variables);
            comment = false;
            continue;
        }
        if (comment || is_space(c)) continue;
        if (c == '#' || c == ';') {
            comment = true;
            continue;
        }
        if (c == '[') {
            m_header.clear();
            if (!parse_section_header() || m_header.empty()) break;
            m_section = std::make_shared<const std::string>(std::move(m_header));
            continue;
        }
        if (!is_alpha(c)) break;
        m_name.assign(1, to_lower(c));
        if (!parse_variable()) break;
    }
    return fail("bad config line " + std::to_string(m_line) + " in " + std::string(origin));
}

// After "[": a section name of key characters and dots, then either "]" or
// white space and a quoted subsection.
bool Parser::parse_section_header()
{
    for (;;) {
        const int c = next();
        if (m_eof) return false;
        if (c == ']') return true;
        if (is_space(c)) return parse_quoted_subsection(c);
        if (!is_key_char(c) && c != '.') return false;
        m_header += to_lower(c);
    }
}

// The subsection keeps its case; a backslash takes the next character as it is.
// A header cut short by the end of its line is reported on that line.
bool Parser::parse_quoted_subsection(int c)
{
    do {
        if (c == '\n') return incomplete_line();
        c = next();
    } while (is_space(c));
    if (c != '"') return false;
    m_header += '.';
    for (;;) {
        c = next();
        if (c == '\n') return incomplete_line();
        if (c == '"') break;
        if (c == '\\') {
            c = next();
            if (c == '\n') return incomplete_line();
        }
        // A NUL would cut the key short wherever it is used as a C string.
        if (c == '\0') return false;
        m_header += static_cast<char>(c);
    }
    return next() == ']';
}

// After the first letter of a name: the rest of the name, then either the end
// of the line (no value) or "=" and a value.
bool Parser::parse_variable()
{
    const int line = m_line;
    int c;
    for (;;) {
        c = next();
        if (m_eof || !is_key_char(c)) break;
        m_name += to_lower(c);
    }
    while (c == ' ' || c == '\t') c = next();

    std::optional<std::string> value;
    if (c != '\n') {
        if (c != '=') return false;
        value = parse_value();
        if (!value) return false;
        // Git hands values on as C strings.
        if (auto nul = value->find('\0'); nul != std::string::npos) value->resize(nul);
    }
    m_variables.push_back(ConfigVariable{ConfigKey(m_section, m_name), std::move(value), line});
    return true;
}

// Leading and trailing white space is dropped and inner white space kept;
// double quotes protect white space and comment characters; a backslash
// escapes a quote, a backslash, "n", "t" and "b", or continues the line.
std::optional<std::string> Parser::parse_value()
{
    std::string value;
    bool quote = false;
    bool comment = false;
    // The length without the white space at the end, while that white space
    // is not yet known to be inner.
    std::size_t trimmed_length = 0;
    bool trailing_space = false;

    for (;;) {
        int c = next();
        if (c == '\n') {
            if (quote) {
                incomplete_line();
                return std::nullopt;
            }
            if (trailing_space) value.resize(trimmed_length);
            return value;
        }
        if (comment) continue;
        if (is_space(c) && !quote) {
            if (!trailing_space) {
                trailing_space = true;
                trimmed_length = value.size();
            }
            if (!value.empty()) value += static_cast<char>(c);
            continue;
        }
        if (!quote && (c == ';' || c == '#')) {
            comment = true;
            continue;
        }
        trailing_space = false;
        if (c == '\\') {
            c = next();
            switch (c) {
            case '\n':
                continue;
            case 't':
                c = '\t';
                break;
            case 'b':
                c = '\b';
                break;
            case 'n':
                c = '\n';
                break;
            case '\\':
            case '"':
                break;
            default:
                return std::nullopt;
            }
            value += static_cast<char>(c);
            continue;
        }
        if (c == '"') {
            quote = !quote;
            continue;
        }
        value += static_cast<char>(c);
    }
}

} // namespace

ConfigKey::ConfigKey(std::string_view key)
{
    const auto last_dot = key.rfind('.');
    if (last_dot == std::string_view::npos) {
        m_name = key;
        return;
    }
    m_section = std::make_shared<const std::string>(key.substr(0, last_dot));
    m_name = key.substr(last_dot + 1);
}

ConfigKey::ConfigKey(std::shared_ptr<const std::string> section, std::string name)
    : m_section(std::move(section)), m_name(std::move(name))
{
}

std::string_view ConfigKey::section() const
{
    return m_section ? std::string_view(*m_section) : std::string_view();
}

std::size_t ConfigKey::size() const
{
    return m_section ? m_section->size() + 1 + m_name.size() : m_name.size();
}

bool ConfigKey::starts_with(std::string_view prefix) const
{
    if (!m_section) return std::string_view(m_name).starts_with(prefix);
    const std::string_view section = *m_section;
    if (prefix.size() <= section.size()) return section.starts_with(prefix);
    if (!prefix.starts_with(section) || prefix[section.size()] != '.') return false;
    return std::string_view(m_name).starts_with(prefix.substr(section.size() + 1));
}

std::string ConfigKey::str() const
{
    if (!m_section) return m_name;
    std::string key;
    key.reserve(size());
    key.append(*m_section).append(1, '.').append(m_name);
    return key;
}

bool operator==(const ConfigKey& key, std::string_view text)
{
    if (text.size() != key.size()) return false;
    const std::string_view name = key.m_name;
    if (!key.m_section) return text == name;
    const std::string_view section = *key.m_section;
    return text.starts_with(section) && text[section.size()] == '.' &&
           text.substr(section.size() + 1) == name;
}

Result<std::vector<ConfigVariable>> parse_config(std::string_view text, std::string_view origin)
{
    return Parser(text).parse(origin);
}

std::optional<std::string> canonical_config_key(std::string_view key)
{
    const auto last_dot = key.rfind('.');
    if (last_dot == std::string_view::npos || last_dot == 0) return std::nullopt;
    if (last_dot + 1 == key.size()) return std::nullopt;
    const auto first_dot = key.find('.');

    std::string canonical(key);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int c = static_cast<unsigned char>(key[i]);
        const bool in_section = i < first_dot;
        const bool in_name = i > last_dot;
        if (in_section || in_name) {
            if (!is_key_char(c)) return std::nullopt;
            if (i == last_dot + 1 && !is_alpha(c)) return std::nullopt;
            canonical[i] = to_lower(c);
        } else if (c == '\n' || c == '\0') {
            return std::nullopt;
        }
    }
    return canonical;
}

std::optional<bool> parse_config_bool(const std::optional<std::string>& value)
{
    if (!value) return true;
    if (value->empty()) return false;
    for (std::string_view yes : {"true", "yes", "on"})
        if (equals_ignoring_case(*value, yes)) return true;
    for (std::string_view no : {"false", "no", "off"})
        if (equals_ignoring_case(*value, no)) return false;
    if (auto number = parse_config_int(value)) return *number != 0;
    return std::nullopt;
}

std::optional<int> parse_config_int(const std::optional<std::string>& value)
{
    if (!value || value->empty()) return std::nullopt;
    const char* begin = value->c_str();
    char* end = nullptr;
    errno = 0;
    const std::intmax_t number = std::strtoimax(begin, &end, 0);
    if (errno == ERANGE || end == begin) return std::nullopt;
    // The unit must be all that follows the digits; an embedded NUL ends the
    // text as it would for Git.
    const std::string_view unit(end);
    std::intmax_t factor = 0;
    if (unit.empty())
        factor = 1;
    else if (equals_ignoring_case(unit, "k"))
        factor = 1024;
    else if (equals_ignoring_case(unit, "m"))
        factor = 1024 * 1024;
    else if (equals_ignoring_case(unit, "g"))
        factor = 1024 * 1024 * 1024;
    else
        return std::nullopt;
    constexpr std::intmax_t k_max = INT_MAX;
    if ((number < 0 && -k_max / factor > number) || (number > 0 && k_max / factor < number))
        return std::nullopt;
    return static_cast<int>(number * factor);
}

} // namespace lib_git
