// Error values shared by every layer: a fallible function returns Result<T>, whose error is the
// user-facing message text. Exceptions never cross a command boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace corvane {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline Status ok() { return {}; }

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace corvane

// Evaluates a Result; on error returns its message from the enclosing function, otherwise yields
// the value. Usable in functions returning any Result<U>.
#define CORVANE_TRY(expr)                                                   \
    __extension__({                                                         \
        auto&& corvane_try_result_ = (expr);                                \
        if (!corvane_try_result_)                                           \
            return ::corvane::fail(std::move(corvane_try_result_).error()); \
        std::move(corvane_try_result_).value();                             \
    })
