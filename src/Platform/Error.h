#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace Platform {

// A failure as a value. `domain` names the error type ("TransportError",
// "FenwixLinkError", ...), `code` the case within it, and `message` is the
// fixed text that a person or an agent sees.
struct Error {
    std::string domain;
    int code = 0;
    std::string message;

    static Error make(std::string domain, int code, std::string message) {
        return Error{std::move(domain), code, std::move(message)};
    }
    // A plain failure that carries only its text (a platform error's own description).
    static Error text(std::string message) { return Error{"Error", 0, std::move(message)}; }
    static Error cancelled() { return Error{"Cancelled", 0, "The operation was cancelled."}; }

    bool is(std::string_view d, int c) const { return domain == d && code == c; }
    bool isCancelled() const { return domain == "Cancelled"; }

    friend bool operator==(const Error&, const Error&) = default;
};

// Errors of one typed enumeration: `Error::of(TransportError::Closed)` picks the
// domain and text from the enumeration's `errorDomain` and `errorMessage` overloads.
template <typename E>
concept ErrorEnum = requires(E e) {
    { errorDomain(e) } -> std::convertible_to<std::string>;
    { errorMessage(e) } -> std::convertible_to<std::string>;
};

template <ErrorEnum E> Error errorOf(E e) {
    return Error{std::string(errorDomain(e)), static_cast<int>(e), std::string(errorMessage(e))};
}
template <ErrorEnum E> bool errorIs(const Error& error, E e) {
    return error.domain == errorDomain(e) && error.code == static_cast<int>(e);
}

// Either a value or an `Error`; no exception crosses a module boundary.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : m_storage(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_storage(std::in_place_index<1>, std::move(error)) {}
    template <ErrorEnum E> Result(E e) : Result(errorOf(e)) {}

    bool ok() const { return m_storage.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(m_storage);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(m_storage);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(m_storage));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const {
        assert(!ok());
        return std::get<1>(m_storage);
    }
    Error&& takeError() {
        assert(!ok());
        return std::get<1>(std::move(m_storage));
    }
    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> m_storage;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}
    template <ErrorEnum E> Result(E e) : Result(errorOf(e)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const {
        assert(!ok());
        return *m_error;
    }
    Error&& takeError() {
        assert(!ok());
        return std::move(*m_error);
    }

private:
    std::optional<Error> m_error;
};

} // namespace Platform
