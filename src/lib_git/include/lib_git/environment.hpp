// The environment variables the library reads, handed in by its caller.
//
// The library never reads the process's own variables: the program takes
// them once at start-up, and tests pass exactly the variables they mean.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lib_git {

class Environment {
public:
    Environment() = default;
    Environment(std::initializer_list<std::pair<const std::string, std::string>> variables)
        : m_variables(variables)
    {
    }

    // From a null-terminated array of "NAME=value" entries such as
    // `environ`. An entry without '=' is passed over; of two entries with
    // one name the first counts, as it does for getenv().
    static Environment from_entries(const char* const* entries);

    // The value of `name`; null when it is unset.
    const char* get(std::string_view name) const;

    void set(std::string name, std::string value);
    void unset(std::string_view name);

    // Every variable as "NAME=value", for the environment of a child.
    std::vector<std::string> entries() const;

private:
    std::map<std::string, std::string, std::less<>> m_variables;
};

} // namespace lib_git
