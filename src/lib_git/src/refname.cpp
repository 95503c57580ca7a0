#include "lib_git/refname.hpp"

namespace lib_git {

namespace {

bool is_forbidden_byte(unsigned char c)
{
    if (c < 0x20 || c == 0x7f) return true;
    switch (c) {
    case ' ':
    case '~':
    case '^':
    case ':':
    case '?':
    case '*':
    case '[':
    case '\\':
        return true;
    default:
        return false;
    }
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
    if (name.empty() || name == "@" || name.back() == '.') return false;
    for (;;) {
        const auto slash = name.find('/');
        if (!is_valid_ref_component(name.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        name.remove_prefix(slash + 1);
    }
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
