// Reference names: which texts Git accepts as the full name of a reference.
#pragma once

#include <string>
#include <string_view>

namespace lib_git {

// Git's reference-name rules, as `git check-ref-format --allow-onelevel`
// applies them: no empty component, no component that begins with "." or
// ends with ".lock", no "..", no "@{", no control character, space, "~",
// "^", ":", "?", "*", "[" or "\", no final "." and not the single "@".
bool is_valid_ref_name(std::string_view name);

// is_valid_ref_name() for the names of a file that lists many, such as the
// packed-references file: a name in the directory of the last valid one
// has only its part past that directory checked, since no rule looks
// across a '/'. Names listed in order share their directories, so most of
// each is checked once for all of them.
class RefNameRun {
public:
    bool is_valid(std::string_view name);

private:
    std::string m_valid_directory; // ends in '/', or is empty
};

// Whether `component` could be one path component of a valid reference name;
// lets a directory walk skip a whole subtree that can hold no reference.
bool is_valid_ref_component(std::string_view component);

// The target of a symbolic reference: a valid name below "refs/", or a
// top-level name such as HEAD made of capital letters and underscores.
// Anything else could lead a lookup outside the reference directories.
bool is_valid_symbolic_target(std::string_view name);

} // namespace lib_git
