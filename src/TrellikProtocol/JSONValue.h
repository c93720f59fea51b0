#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Json.h"

namespace Trellik {

// Any JSON value, as agent commands take and answer them. Every JSON number
// is held as a double: there is no integer case, so 1 and 1.0 are one value.
class JSONValue {
  public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;
    enum class Kind { Bool, Number, String, Array, Object, Null };

    JSONValue() = default;
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : m_value(value) {}
    JSONValue(double value) : m_value(value) {}
    template <std::integral I>
    requires(!std::same_as<I, bool>) JSONValue(I value) : m_value(static_cast<double>(value)) {}
    JSONValue(const char* value) : m_value(std::string(value)) {}
    JSONValue(std::string value) : m_value(std::move(value)) {}
    JSONValue(Array value) : m_value(std::move(value)) {}
    JSONValue(Object value) : m_value(std::move(value)) {}

    static JSONValue null() { return {}; }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Accessors never convert between cases: the text "5" has no intValue,
    // the number 1 no boolValue. Absent (nullopt / nullptr) when the case differs.
    std::optional<bool> boolValue() const;
    std::optional<double> numberValue() const;
    // The number truncated toward zero when it is finite and within the signed
    // 64-bit range; absent otherwise, so that callers fall back to their default.
    std::optional<int64_t> intValue() const;
    const std::string* stringValue() const { return std::get_if<std::string>(&m_value); }
    const Array* arrayValue() const { return std::get_if<Array>(&m_value); }
    const Object* objectValue() const { return std::get_if<Object>(&m_value); }
    // The value under `key` of an object (which may itself be null); absent for
    // an object without the key and for every other case.
    const JSONValue* member(std::string_view key) const;

    // From the platform's JSON object graph: numbers of every representation
    // become doubles, and anything that is not plain JSON (binary data) becomes
    // the text of its description. Never fails. What lies deeper than
    // Json::MaxDepth becomes null, since such a value could not be written or
    // even destroyed without exhausting the stack.
    static JSONValue fromJson(const Platform::Json::Value& json);
    // To the platform's JSON object graph. Never fails; a non-finite number is
    // kept as it is and only fails when written as text.
    Platform::Json::Value toJson() const;

    // Same case and equal payloads: numbers by IEEE 754 (0 equals -0, NaN
    // equals nothing), texts and object keys by canonical equivalence.
    friend bool operator==(const JSONValue& a, const JSONValue& b);

  private:
    static JSONValue fromJson(const Platform::Json::Value& json, int depth);

    // Index order follows Kind.
    std::variant<bool, double, std::string, Array, Object, std::monostate> m_value{std::monostate{}};
};

} // namespace Trellik

template <> struct Platform::Json::Coder<Trellik::JSONValue> {
    static void encode(Value& out, const Trellik::JSONValue& value);
    static Trellik::JSONValue decode(const Value& value, int depth = 0);
};
