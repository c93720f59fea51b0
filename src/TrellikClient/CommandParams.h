#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "TrellikProtocol/JSONValue.h"

namespace Trellik {

// The parameters of one agent command, read by four rules. A member of the
// wrong kind reads as missing: no parameter is a reason to refuse a call by
// its type.
class CommandParams {
  public:
    explicit CommandParams(const JSONValue::Object& members) : m_members(members) {}

    // The member's text when it is a JSON string, else the empty text.
    std::string text(std::string_view key) const;
    // The member's text only when it is a JSON string (the empty one included).
    std::optional<std::string> textIfPresent(std::string_view key) const;
    // A JSON number truncated toward zero; `fallback` for anything else and
    // for numbers with no 64-bit integer value.
    int64_t integer(std::string_view key, int64_t fallback) const;
    // A JSON Boolean; `fallback` for anything else (the text "true" and the number 1 included).
    bool boolean(std::string_view key, bool fallback) const;
    // The member unchanged, whatever its kind; `fallback` when missing.
    JSONValue any(std::string_view key, JSONValue fallback) const;
    // The member's value, absent when missing.
    const JSONValue* member(std::string_view key) const;

    const JSONValue::Object& members() const { return m_members; }

  private:
    const JSONValue::Object& m_members;
};

} // namespace Trellik
