#include "TrellikClient/CommandParams.h"

namespace Trellik {

const JSONValue* CommandParams::member(std::string_view key) const {
    auto found = m_members.find(std::string(key));
    return found == m_members.end() ? nullptr : &found->second;
}

std::string CommandParams::text(std::string_view key) const {
    return textIfPresent(key).value_or(std::string());
}

std::optional<std::string> CommandParams::textIfPresent(std::string_view key) const {
    const JSONValue* value = member(key);
    if (!value || !value->stringValue())
        return std::nullopt;
    return *value->stringValue();
}

int64_t CommandParams::integer(std::string_view key, int64_t fallback) const {
    const JSONValue* value = member(key);
    if (!value)
        return fallback;
    return value->intValue().value_or(fallback);
}

bool CommandParams::boolean(std::string_view key, bool fallback) const {
    const JSONValue* value = member(key);
    if (!value)
        return fallback;
    return value->boolValue().value_or(fallback);
}

JSONValue CommandParams::any(std::string_view key, JSONValue fallback) const {
    const JSONValue* value = member(key);
    return value ? *value : std::move(fallback);
}

} // namespace Trellik
