#include "TrellikProtocol/JSONValue.h"

#include <cmath>

#include "Platform/Unicode.h"

namespace Trellik {

namespace Json = Platform::Json;

namespace {

// 2^63, the first double beyond the signed 64-bit range; every double below
// it in magnitude converts to int64_t without overflow.
constexpr double TwoToThe63 = 9223372036854775808.0;

bool isAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// Object keys are texts, so a key matches under canonical equivalence. Byte
// equality finds the common case; only a non-ASCII key needs the slow walk.
const JSONValue* findKey(const JSONValue::Object& object, std::string_view key) {
    if (auto it = object.find(std::string(key)); it != object.end())
        return &it->second;
    if (isAscii(key))
        return nullptr;
    for (const auto& [candidate, value] : object) {
        if (!isAscii(candidate) && Platform::Unicode::canonicallyEqual(candidate, key))
            return &value;
    }
    return nullptr;
}

} // namespace

std::optional<bool> JSONValue::boolValue() const {
    if (const bool* b = std::get_if<bool>(&m_value))
        return *b;
    return std::nullopt;
}

std::optional<double> JSONValue::numberValue() const {
    if (const double* d = std::get_if<double>(&m_value))
        return *d;
    return std::nullopt;
}

std::optional<int64_t> JSONValue::intValue() const {
    const double* d = std::get_if<double>(&m_value);
    if (!d || !std::isfinite(*d) || *d < -TwoToThe63 || *d >= TwoToThe63)
        return std::nullopt;
    return static_cast<int64_t>(std::trunc(*d));
}

const JSONValue* JSONValue::member(std::string_view key) const {
    if (const Object* object = objectValue())
        return findKey(*object, key);
    return nullptr;
}

JSONValue JSONValue::fromJson(const Json::Value& json) {
    return fromJson(json, 0);
}

JSONValue JSONValue::fromJson(const Json::Value& json, int depth) {
    using Type = Json::Value::value_t;
    if (json.is_structured() && depth > Json::MaxDepth)
        return {};
    switch (json.type()) {
    case Type::null:
        return {};
    case Type::boolean:
        return json.get<bool>();
    case Type::number_integer:
        return static_cast<double>(json.get<int64_t>());
    case Type::number_unsigned:
        return static_cast<double>(json.get<uint64_t>());
    case Type::number_float:
        return json.get<double>();
    case Type::string:
        return json.get_ref<const std::string&>();
    case Type::array: {
        Array array;
        array.reserve(json.size());
        for (const auto& element : json)
            array.push_back(fromJson(element, depth + 1));
        return array;
    }
    case Type::object: {
        Object object;
        for (const auto& [key, element] : json.items())
            object.emplace(key, fromJson(element, depth + 1));
        return object;
    }
    case Type::binary:
    case Type::discarded:
        break;
    }
    // Not plain JSON: its description, as the platform would print it.
    return json.dump(-1, ' ', false, Json::Value::error_handler_t::replace);
}

Json::Value JSONValue::toJson() const {
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(m_value);
    case Kind::Number:
        return std::get<double>(m_value);
    case Kind::String:
        return std::get<std::string>(m_value);
    case Kind::Array: {
        Json::Value out = Json::Value::array();
        for (const auto& element : std::get<Array>(m_value))
            out.push_back(element.toJson());
        return out;
    }
    case Kind::Object: {
        Json::Value out = Json::Value::object();
        for (const auto& [key, element] : std::get<Object>(m_value))
            out[key] = element.toJson();
        return out;
    }
    case Kind::Null:
        break;
    }
    return nullptr;
}

bool operator==(const JSONValue& a, const JSONValue& b) {
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case JSONValue::Kind::Bool:
        return *a.boolValue() == *b.boolValue();
    case JSONValue::Kind::Number:
        return *a.numberValue() == *b.numberValue();
    case JSONValue::Kind::String:
        return Platform::Unicode::canonicallyEqual(*a.stringValue(), *b.stringValue());
    case JSONValue::Kind::Array:
        return *a.arrayValue() == *b.arrayValue();
    case JSONValue::Kind::Object: {
        const auto& left = *a.objectValue();
        const auto& right = *b.objectValue();
        if (left.size() != right.size())
            return false;
        for (const auto& [key, value] : left) {
            const JSONValue* other = findKey(right, key);
            if (!other || !(value == *other))
                return false;
        }
        return true;
    }
    case JSONValue::Kind::Null:
        return true;
    }
    return false;
}

} // namespace Trellik

namespace Platform::Json {

void Coder<Trellik::JSONValue>::encode(Value& out, const Trellik::JSONValue& value) {
    using Kind = Trellik::JSONValue::Kind;
    switch (value.kind()) {
    case Kind::Bool:
        out = *value.boolValue();
        return;
    case Kind::Number: {
        double d = *value.numberValue();
        if (!std::isfinite(d))
            throw EncodeFailure{"a number that is not finite cannot be written as JSON"};
        // Whole numbers are written without a fraction ("3", not "3.0"), as a
        // compact JSON writer does; -0 keeps its sign.
        if (std::trunc(d) == d && d >= -Trellik::TwoToThe63 && d < Trellik::TwoToThe63 &&
            !(d == 0 && std::signbit(d)))
            out = static_cast<int64_t>(d);
        else
            out = d;
        return;
    }
    case Kind::String:
        out = *value.stringValue();
        return;
    case Kind::Array: {
        const auto& array = *value.arrayValue();
        out = Value::array();
        auto& items = out.get_ref<Value::array_t&>();
        items.reserve(array.size());
        for (const auto& element : array)
            encode(items.emplace_back(), element);
        return;
    }
    case Kind::Object: {
        out = Value::object();
        for (const auto& [key, element] : *value.objectValue())
            encode(out[key], element);
        return;
    }
    case Kind::Null:
        out = nullptr;
        return;
    }
}

Trellik::JSONValue Coder<Trellik::JSONValue>::decode(const Value& value, int depth) {
    using Type = Value::value_t;
    switch (value.type()) {
    case Type::null:
        return {};
    case Type::boolean:
        return value.get<bool>();
    case Type::number_integer:
        return static_cast<double>(value.get<int64_t>());
    case Type::number_unsigned:
        return static_cast<double>(value.get<uint64_t>());
    case Type::number_float:
        return value.get<double>();
    case Type::string:
        return value.get_ref<const std::string&>();
    case Type::array: {
        if (depth > MaxDepth)
            fail("nested too deeply");
        Trellik::JSONValue::Array array;
        array.reserve(value.size());
        for (const auto& element : value)
            array.push_back(decode(element, depth + 1));
        return array;
    }
    case Type::object: {
        if (depth > MaxDepth)
            fail("nested too deeply");
        Trellik::JSONValue::Object object;
        for (const auto& [key, element] : value.items())
            object.emplace_hint(object.end(), key, decode(element, depth + 1));
        return object;
    }
    case Type::binary:
    case Type::discarded:
        break;
    }
    failKind(value, "an object");
}

} // namespace Platform::Json
