// SPDX-License-Identifier: MIT
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace orlune {

/// A failure as a value: a short, human-readable reason that log lines can show as it is.
struct Error {
    std::string message;

    bool operator==(const Error&) const = default;
};

/// Wraps an error so that it converts into any `Result<T, E>` (like `std::unexpected`).
template <class E>
struct Unexpected {
    E error;
};
// clang 16 does not deduce template arguments of aggregates by itself (ORLUNE_TRY needs it).
template <class E>
Unexpected(E) -> Unexpected<E>;

/// The usual way to fail: `return fail("invalid port");`.
inline Unexpected<Error> fail(std::string message) { return {Error{std::move(message)}}; }

/// `fail` with a fmt template: `return fail("cannot open {}: {}", path, reason);`.
template <class... Args>
Unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
    return {Error{fmt::format(format, std::forward<Args>(args)...)}};
}

/// A value or an error, shaped like `std::expected` (which clang 16 cannot compile with
/// libstdc++ 12, so we keep our own). Ignoring one is a compile warning.
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    template <class U = T>
        requires std::is_constructible_v<T, U&&>
    Result(U&& value) : m_state(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    Result(Unexpected<G> failure) : m_state(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(m_state); }
    const T& value() const& { assert(has_value()); return std::get<0>(m_state); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { assert(!has_value()); return std::get<1>(m_state); }
    E&& error() && { assert(!has_value()); return std::get<1>(std::move(m_state)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> m_state;
};

/// `Result<void>`: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G>
    Result(Unexpected<G> failure) : m_error(std::move(failure.error)), m_failed(true) {}

    bool has_value() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return has_value(); }
    void value() const { assert(has_value()); }

    const E& error() const& { assert(m_failed); return m_error; }
    E&& error() && { assert(m_failed); return std::move(m_error); }

private:
    E m_error{};
    bool m_failed = false;
};

} // namespace orlune

/// Early return of a failure: `ORLUNE_TRY(auto file, open_file(path));` binds the value or
/// returns the error from the enclosing function.
#define ORLUNE_TRY(declaration, expression)                                                       \
    auto ORLUNE_TRY_CONCAT(orlune_try_, __LINE__) = (expression);                                 \
    if (!ORLUNE_TRY_CONCAT(orlune_try_, __LINE__))                                                \
        return ::orlune::Unexpected{std::move(ORLUNE_TRY_CONCAT(orlune_try_, __LINE__)).error()}; \
    declaration = std::move(ORLUNE_TRY_CONCAT(orlune_try_, __LINE__)).value()

/// Early return of a failure from an expression whose value is not needed (or is void).
#define ORLUNE_TRY_VOID(expression)                                                               \
    do {                                                                                          \
        auto orlune_try_result = (expression);                                                    \
        if (!orlune_try_result)                                                                   \
            return ::orlune::Unexpected{std::move(orlune_try_result).error()};                    \
    } while (0)

#define ORLUNE_TRY_CONCAT(a, b) ORLUNE_TRY_CONCAT_INNER(a, b)
#define ORLUNE_TRY_CONCAT_INNER(a, b) a##b

template <>
struct fmt::formatter<orlune::Error> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const orlune::Error& error, Context& context) const {
        return fmt::formatter<std::string_view>::format(error.message, context);
    }
};
