#pragma once

// The one JSON coding mechanism, over nlohmann-json. A record declares its
// key/member table once:
//
//     struct Viewport {
//         int64_t width = 0;
//         int64_t height = 0;
//         static constexpr auto jsonFields() {
//             return std::tuple{Json::field("width", &Viewport::width),
//                               Json::field("height", &Viewport::height)};
//         }
//     };
//
// and `Json::encode`, `Json::decode` and `Json::fieldsEqual` work from it:
// members are written in table order, an absent optional is left out (never
// written as null), a key that is missing or holds null reads as absent, a
// required member that is missing or of the wrong kind fails the whole read
// with an error naming the key, and unknown keys are skipped. Types with
// rules of their own specialise `Json::Coder<T>`.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Error.h"
#include "Platform/Unicode.h"

namespace Platform::Json {

using Value = nlohmann::json;

enum class JsonError { Decoding = 1, Encoding = 2 };
inline const char* errorDomain(JsonError) {
    return "JSONError";
}
inline const char* errorMessage(JsonError e) {
    return e == JsonError::Decoding ? "The data couldn't be read." : "The data couldn't be written.";
}

// Thrown inside a coder and turned into an Error at the entry points below;
// never seen outside this mechanism.
struct DecodeFailure {
    std::string message;
};
struct EncodeFailure {
    std::string message;
};

// The deepest nesting accepted when reading, so that hostile input cannot
// exhaust the stack of the recursive coders.
inline constexpr int MaxDepth = 512;

template <typename T, typename = void> struct Coder;

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

enum class Presence { Required, Optional, Defaulted };

template <typename Owner, typename Member> struct Field {
    std::string_view key;
    Member Owner::*member;
    Presence presence;
};

// A member under `key`: required, or optional when the member is a std::optional.
template <typename Owner, typename Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*m) {
    return {key, m, IsOptional<Member>::value ? Presence::Optional : Presence::Required};
}
// A member that keeps its default value when the key is missing or null.
template <typename Owner, typename Member>
constexpr Field<Owner, Member> fieldOr(std::string_view key, Member Owner::*m) {
    return {key, m, Presence::Defaulted};
}

template <typename T>
concept Record = requires {
    T::jsonFields();
};

[[noreturn]] inline void fail(std::string message) {
    throw DecodeFailure{std::move(message)};
}

inline std::string kindName(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null:
        return "null";
    case Value::value_t::boolean:
        return "a Boolean";
    case Value::value_t::string:
        return "a string";
    case Value::value_t::array:
        return "an array";
    case Value::value_t::object:
        return "an object";
    case Value::value_t::binary:
        return "binary data";
    case Value::value_t::discarded:
        return "nothing";
    default:
        return "a number";
    }
}

[[noreturn]] inline void failKind(const Value& v, std::string_view expected) {
    fail("expected " + std::string(expected) + " but found " + kindName(v));
}

template <> struct Coder<std::string> {
    static void encode(Value& out, const std::string& v) { out = v; }
    static std::string decode(const Value& v, int = 0) {
        if (!v.is_string())
            failKind(v, "a string");
        return v.get_ref<const std::string&>();
    }
};

template <> struct Coder<bool> {
    static void encode(Value& out, bool v) { out = v; }
    static bool decode(const Value& v, int = 0) {
        if (!v.is_boolean())
            failKind(v, "a Boolean");
        return v.get<bool>();
    }
};

// Integers: a JSON number that is a whole number within the range of the
// member's type. A whole number written with a fraction (7.0) counts.
template <typename I> struct Coder<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static void encode(Value& out, I v) { out = v; }
    static I decode(const Value& v, int = 0) {
        if (v.is_number_integer() && !v.is_number_unsigned()) {
            auto n = v.get<int64_t>();
            if (n < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
                (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<I>::max())))
                fail("integer out of range");
            return static_cast<I>(n);
        }
        if (v.is_number_unsigned()) {
            auto n = v.get<uint64_t>();
            if (n > static_cast<uint64_t>(std::numeric_limits<I>::max()))
                fail("integer out of range");
            return static_cast<I>(n);
        }
        if (v.is_number_float()) {
            double d = v.get<double>();
            if (!std::isfinite(d) || std::trunc(d) != d)
                fail("expected an integer but found a fraction");
            // Compare in double against the exact powers of two that bound the type.
            constexpr double lower = static_cast<double>(std::numeric_limits<I>::min());
            constexpr double upper = std::is_signed_v<I>
                                         ? -lower
                                         : 2.0 * (static_cast<double>(std::numeric_limits<I>::max() / 2) + 1);
            if (d < lower || d >= upper)
                fail("integer out of range");
            return static_cast<I>(d);
        }
        failKind(v, "an integer");
    }
};

template <> struct Coder<double> {
    static void encode(Value& out, double v) {
        if (!std::isfinite(v))
            throw EncodeFailure{"a number that is not finite cannot be written as JSON"};
        out = v;
    }
    static double decode(const Value& v, int = 0) {
        if (!v.is_number())
            failKind(v, "a number");
        return v.get<double>();
    }
};

template <typename T> struct Coder<std::vector<T>> {
    static void encode(Value& out, const std::vector<T>& v) {
        out = Value::array();
        auto& array = out.get_ref<Value::array_t&>();
        array.reserve(v.size());
        for (const auto& element : v) {
            Value item;
            Coder<T>::encode(item, element);
            array.push_back(std::move(item));
        }
    }
    static std::vector<T> decode(const Value& v, int depth = 0) {
        if (!v.is_array())
            failKind(v, "an array");
        if (depth > MaxDepth)
            fail("nested too deeply");
        std::vector<T> result;
        result.reserve(v.size());
        size_t index = 0;
        for (const auto& element : v) {
            try {
                result.push_back(Coder<T>::decode(element, depth + 1));
            } catch (DecodeFailure& f) {
                f.message = "[" + std::to_string(index) + "]: " + f.message;
                throw;
            }
            ++index;
        }
        return result;
    }
};

template <typename T> struct Coder<std::map<std::string, T>> {
    static void encode(Value& out, const std::map<std::string, T>& v) {
        out = Value::object();
        for (const auto& [key, element] : v)
            Coder<T>::encode(out[key], element);
    }
    static std::map<std::string, T> decode(const Value& v, int depth = 0) {
        if (!v.is_object())
            failKind(v, "an object");
        if (depth > MaxDepth)
            fail("nested too deeply");
        std::map<std::string, T> result;
        for (const auto& [key, element] : v.items()) {
            try {
                result.emplace(key, Coder<T>::decode(element, depth + 1));
            } catch (DecodeFailure& f) {
                f.message = "'" + key + "': " + f.message;
                throw;
            }
        }
        return result;
    }
};

// Writes `value` under `key` of the object `out`.
template <typename T> void write(Value& out, std::string_view key, const T& value) {
    Coder<T>::encode(out[std::string(key)], value);
}
template <typename T> void writeOptional(Value& out, std::string_view key, const std::optional<T>& value) {
    if (value)
        write(out, key, *value);
}

inline const Value* find(const Value& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

template <typename T> T decodeAt(const Value& v, std::string_view key, int depth) {
    try {
        return Coder<T>::decode(v, depth);
    } catch (DecodeFailure& f) {
        f.message = "'" + std::string(key) + "': " + f.message;
        throw;
    }
}

// Reads the member under `key`: absent when missing or null, a failure when of the wrong kind.
template <typename T>
std::optional<T> readOptional(const Value& object, std::string_view key, int depth = 0) {
    if (const Value* v = find(object, key))
        return decodeAt<T>(*v, key, depth + 1);
    return std::nullopt;
}
template <typename T> T readRequired(const Value& object, std::string_view key, int depth = 0) {
    if (const Value* v = find(object, key))
        return decodeAt<T>(*v, key, depth + 1);
    fail("missing '" + std::string(key) + "'");
}

template <Record T> struct Coder<T> {
    static void encode(Value& out, const T& record) {
        out = Value::object();
        std::apply([&](const auto&... f) { (encodeField(out, record, f), ...); }, T::jsonFields());
    }
    static T decode(const Value& v, int depth = 0) {
        if (!v.is_object())
            failKind(v, "an object");
        if (depth > MaxDepth)
            fail("nested too deeply");
        T record{};
        std::apply([&](const auto&... f) { (decodeField(v, record, f, depth), ...); }, T::jsonFields());
        if constexpr (requires(T & r) { r.jsonDidDecode(); })
            record.jsonDidDecode();
        return record;
    }

  private:
    template <typename M> static void encodeField(Value& out, const T& record, const Field<T, M>& f) {
        if constexpr (IsOptional<M>::value)
            writeOptional(out, f.key, record.*(f.member));
        else
            write(out, f.key, record.*(f.member));
    }
    template <typename M>
    static void decodeField(const Value& v, T& record, const Field<T, M>& f, int depth) {
        if constexpr (IsOptional<M>::value) {
            record.*(f.member) = readOptional<typename M::value_type>(v, f.key, depth);
        } else if (f.presence == Presence::Defaulted) {
            if (auto value = readOptional<M>(v, f.key, depth))
                record.*(f.member) = std::move(*value);
        } else {
            record.*(f.member) = readRequired<M>(v, f.key, depth);
        }
    }
};

// Equality over a record's fields: texts by Unicode canonical equivalence,
// doubles by IEEE 754 rules, absent optionals equal only to absent ones.
template <typename T> bool valuesEqual(const T& a, const T& b);

template <Record T> bool fieldsEqual(const T& a, const T& b) {
    return std::apply([&](const auto&... f) { return (valuesEqual(a.*(f.member), b.*(f.member)) && ...); },
                      T::jsonFields());
}

template <typename T> bool valuesEqual(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, std::string>) {
        return Unicode::canonicallyEqual(a, b);
    } else if constexpr (IsOptional<T>::value) {
        if (a.has_value() != b.has_value())
            return false;
        return !a.has_value() || valuesEqual(*a, *b);
    } else if constexpr (requires {
                             typename T::value_type;
                             typename T::iterator;
                         } &&
                         !std::is_same_v<T, std::string>) {
        if (a.size() != b.size())
            return false;
        auto ib = b.begin();
        for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib) {
            if (!valuesEqual(*ia, *ib))
                return false;
        }
        return true;
    } else if constexpr (requires {
                             typename T::first_type;
                             typename T::second_type;
                         }) {
        return a.first == b.first && valuesEqual(a.second, b.second);
    } else {
        return a == b;
    }
}

// Entry points: errors come back as values naming the key that failed.
Result<Value> parse(std::string_view text);
// Refuses text whose arrays and objects nest more than `maxNesting` deep,
// before building anything: such a value could not be written or destroyed
// without exhausting the stack.
Result<Value> parse(std::string_view text, int maxNesting);
Result<std::string> dump(const Value& value);

template <typename T> Result<Value> encode(const T& value) {
    try {
        Value out;
        Coder<T>::encode(out, value);
        return out;
    } catch (const EncodeFailure& f) {
        return errorOf(JsonError::Encoding, f.message);
    }
}

template <typename T> Result<std::string> encodeText(const T& value) {
    auto json = encode(value);
    TRY(json);
    return dump(*json);
}

template <typename T> Result<T> decode(const Value& value) {
    try {
        return Coder<T>::decode(value, 0);
    } catch (const DecodeFailure& f) {
        return errorOf(JsonError::Decoding, f.message);
    }
}

template <typename T> Result<T> decodeText(std::string_view text) {
    auto json = parse(text);
    TRY(json);
    return decode<T>(*json);
}

} // namespace Platform::Json
