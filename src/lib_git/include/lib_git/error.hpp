// Error values of the Git reading library.
//
// Every fallible step returns a Result. The message is the text a user may
// see; the cause chain is kept for debugging and is never rendered.
#pragma once

#include <expected>
#include <memory>
#include <string>

namespace lib_git {

struct Error {
    std::string message;
    std::shared_ptr<const Error> cause;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message)
{
    return std::unexpected(Error{std::move(message), nullptr});
}

// An error with its own message that keeps the lower-level one as its cause.
inline std::unexpected<Error> fail(std::string message, Error cause)
{
    return std::unexpected(
        Error{std::move(message), std::make_shared<const Error>(std::move(cause))});
}

} // namespace lib_git
