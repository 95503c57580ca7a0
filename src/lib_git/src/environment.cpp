/*
 * Holds environment variables in a map that owns its strings, loaded from a null-terminated array
 * of NAME=value entries, changed one at a time and written back out in that form.
 */
#include "lib_git/environment.hpp"

namespace lib_git {

Environment Environment::from_entries(const char* const* entries)
{
    Environment environment;
    for (; entries != nullptr && *entries != nullptr; ++entries) {
        const std::string_view entry(*entries);
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        // The first '=' splits, so "A=b=c" gives A the value "b=c"; emplace keeps the earlier of
        // two entries with one name.
        environment.m_variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return environment;
}

const char* Environment::get(std::string_view name) const
{
    const auto found = m_variables.find(name);
    // Null means unset, "" means set but empty; the pointer lasts until that variable changes.
    return found == m_variables.end() ? nullptr : found->second.c_str();
}

void Environment::set(std::string name, std::string value)
{
    m_variables.insert_or_assign(std::move(name), std::move(value));
}

void Environment::unset(std::string_view name)
{
    if (const auto found = m_variables.find(name); found != m_variables.end())
        m_variables.erase(found);
}

std::vector<std::string> Environment::entries() const
{
    std::vector<std::string> entries;
    entries.reserve(m_variables.size());
    for (const auto& [name, value] : m_variables) {
        std::string& entry = entries.emplace_back(name);
        entry += '=';
        entry += value;
    }
    return entries;
}

} // namespace lib_git
