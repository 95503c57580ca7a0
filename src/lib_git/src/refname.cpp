#include "lib_git/refname.hpp"

#include <array>

namespace lib_git {

namespace {

// What each byte means to a name: most are plain; some are forbidden
// (control characters, DEL and the bytes with a meaning in revision syntax);
// '/', '.' and '{' are allowed but take part in the component rules.
enum class ByteKind : unsigned char { Plain, Forbidden, Special };

constexpr auto k_byte_kinds = [] {
    std::array<ByteKind, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = ByteKind::Forbidden;
    table[0x7f] = ByteKind::Forbidden;
    for (unsigned char c : std::string_view(" ~^:?*[\\")) table[c] = ByteKind::Forbidden;
    for (unsigned char c : std::string_view("/.{")) table[c] = ByteKind::Special;
    return table;
}();

ByteKind kind_of(char c)
{
    return k_byte_kinds[static_cast<unsigned char>(c)];
}

bool is_forbidden_byte(unsigned char c)
{
    return k_byte_kinds[c] == ByteKind::Forbidden;
}

// The end of a component, at `end`: it must not be empty or end in ".lock".
bool component_ends_well(std::string_view name, std::size_t start, std::size_t end)
{
    return end > start && !name.substr(start, end - start).ends_with(".lock");
}

// One pass over the name from `start`, the first byte after a '/' or the
// start of the name, since packed files hold many thousands of them: the
// component rules are checked as each '/' or the end is reached. No rule
// looks across a '/', so what comes before `start` does not matter.
bool is_valid_from(std::string_view name, std::size_t start)
{
    if (name.empty() || name == "@" || name.back() == '.') return false;
    std::size_t component_start = start;
    char previous = '/';
    for (std::size_t i = start; i < name.size(); ++i) {
        const char c = name[i];
        const ByteKind kind = kind_of(c);
        if (kind == ByteKind::Forbidden) return false;
        if (kind == ByteKind::Plain) {
            previous = c;
            continue;
        }
        if (c == '/') {
            if (!component_ends_well(name, component_start, i)) return false;
            component_start = i + 1;
        } else if (c == '.' && (previous == '.' || previous == '/')) {
            return false; // ".." anywhere, or a component starting with '.'
        } else if (c == '{' && previous == '@') {
            return false;
        }
        previous = c;
    }
    return component_ends_well(name, component_start, name.size());
}

} // namespace

bool is_valid_ref_component(std::string_view component)
{
    if (component.empty() || component.front() == '.') return false;
    if (component.ends_with(".lock")) return false;
    char previous = '\0';
    for (char c : component) {
        if (c == '/' || is_forbidden_byte(static_cast<unsigned char>(c))) return false;
        if (c == '.' && previous == '.') return false;
        if (c == '{' && previous == '@') return false;
        previous = c;
    }
    return true;
}

bool is_valid_ref_name(std::string_view name)
{
    return is_valid_from(name, 0);
}

bool RefNameRun::is_valid(std::string_view name)
{
    if (!m_valid_directory.empty() && name.starts_with(m_valid_directory))
        return is_valid_from(name, m_valid_directory.size());
    if (!is_valid_from(name, 0)) return false;
    m_valid_directory.assign(name.substr(0, name.rfind('/') + 1));
    return true;
}

bool is_valid_symbolic_target(std::string_view name)
{
    if (!is_valid_ref_name(name)) return false;
    if (name.starts_with("refs/")) return true;
    for (char c : name)
        if (!(c >= 'A' && c <= 'Z') && c != '_') return false;
    return true;
}

} // namespace lib_git
