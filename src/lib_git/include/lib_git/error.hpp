// Error values of the Git reading library.
//
// Every fallible step returns a Result. The message is the text a user may
// see; the cause chain is kept for debugging and is never rendered.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace lib_git {

struct Error {
    std::string message;
    std::shared_ptr<const Error> cause;
};

template <class T> using Result = std::expected<T, Error>;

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

// Early return for a step whose error the caller only passes on, so that a
// function reads as its algorithm. Both work for any std::expected, in any
// function whose return type the error converts to.
//
// LIB_GIT_TRY(expr): evaluates `expr`; on an error, returns it.
//
// LIB_GIT_TRY_ASSIGN(declaration, expr): evaluates `expr`; on an error,
// returns it, otherwise initialises `declaration` with its value (moved from
// a temporary, copied from a reference):
//     LIB_GIT_TRY_ASSIGN(const PackEntryHeader header, parse_entry_header(pack, offset));
// A `const&` or `auto&&` declaration binds to the value in place instead
// (a plain `&` cannot bind to a temporary's value); the result holding it
// lives to the end of the enclosing scope.
// It expands to several statements in the enclosing scope (a plain macro
// cannot declare a name for the code after it otherwise), so it cannot stand
// alone as the body of an `if`, and two must not share a line.
#define LIB_GIT_TRY(expr)                                                                          \
    do {                                                                                           \
        if (auto&& lib_git_try_result = (expr); !lib_git_try_result)                               \
            return std::unexpected(                                                                \
                std::forward<decltype(lib_git_try_result)>(lib_git_try_result).error());           \
    } while (false)

#define LIB_GIT_TRY_ASSIGN(declaration, expr)                                                      \
    LIB_GIT_TRY_ASSIGN_IMPL(declaration, expr, LIB_GIT_TRY_JOIN(lib_git_try_result_, __LINE__))

#define LIB_GIT_TRY_ASSIGN_IMPL(declaration, expr, result)                                         \
    auto&& result = (expr);                                                                        \
    if (!result) return std::unexpected(std::forward<decltype(result)>(result).error());           \
    declaration = *std::forward<decltype(result)>(result)

#define LIB_GIT_TRY_JOIN(a, b) LIB_GIT_TRY_JOIN_EXPANDED(a, b)
#define LIB_GIT_TRY_JOIN_EXPANDED(a, b) a##b
