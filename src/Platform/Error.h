#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace Platform {

// A failure as a value. `domain` names the error type ("TransportError",
// "FenwixLinkError", ...), `code` the case within it, and `message` is the
// fixed text that a person or an agent sees.
//
// Every domain of ours is an enumeration with `errorDomain` and `errorMessage`
// overloads, and every error is made from one of its cases with `errorOf`.
// Only the GLib boundary (`errorFromGError`) fills the fields from a library's own
// domain and code.
struct Error {
    std::string domain;
    int code = 0;
    std::string message;

    bool isCancelled() const { return domain == "Cancelled"; }

    friend bool operator==(const Error&, const Error&) = default;
};

template <typename E>
concept ErrorEnum = std::is_enum_v<E> && requires(E e) {
    { errorDomain(e) } -> std::convertible_to<std::string>;
    { errorMessage(e) } -> std::convertible_to<std::string>;
};

// `errorOf(TransportError::Closed)` takes the domain and the fixed text from the
// enumeration's overloads; `errorOf(e, message)` gives the case a text of its own
// (a name or host appended, a library's description, an agent's answer).
template <ErrorEnum E> Error errorOf(E e) {
    return Error{std::string(errorDomain(e)), static_cast<int>(e), std::string(errorMessage(e))};
}
template <ErrorEnum E> Error errorOf(E e, std::string message) {
    return Error{std::string(errorDomain(e)), static_cast<int>(e), std::move(message)};
}
template <ErrorEnum E> bool errorIs(const Error& error, E e) {
    return error.domain == errorDomain(e) && error.code == static_cast<int>(e);
}

// An operation that was cancelled: not an error to show.
enum class CancelError { Cancelled = 0 };
inline const char* errorDomain(CancelError) {
    return "Cancelled";
}
inline const char* errorMessage(CancelError) {
    return "The operation was cancelled.";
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

// Early return of a failed `Result` from a function that returns a `Result` (TRY)
// or from a coroutine (CO_TRY): `auto text = read(file); TRY(text);`. The argument
// is a named `Result`; on success it stays as it was, ready for its value.
#define TRY(result)                                                                                          \
    do {                                                                                                     \
        if (!(result).ok())                                                                                  \
            return (result).takeError();                                                                     \
    } while (false)
#define CO_TRY(result)                                                                                       \
    do {                                                                                                     \
        if (!(result).ok())                                                                                  \
            co_return (result).takeError();                                                                  \
    } while (false)
