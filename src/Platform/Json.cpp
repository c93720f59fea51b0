#include "Platform/Json.h"

namespace Platform::Json {

namespace {

// Whether arrays and objects in `text` open deeper than `limit`: checked
// before parsing, since a value nested that deep could be built but neither
// written nor decoded without exhausting the stack.
bool nestedDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

Result<Value> parse(std::string_view text, int maxNesting) {
    if (nestedDeeperThan(text, maxNesting))
        return errorOf(JsonError::Decoding, "nested too deeply");
    return parse(text);
}

Result<Value> parse(std::string_view text) {
    try {
        return Value::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return errorOf(JsonError::Decoding, e.what());
    }
}

Result<std::string> dump(const Value& value) {
    try {
        // Strict: text that is not valid UTF-8 cannot be written.
        return value.dump(-1, ' ', false, Value::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return errorOf(JsonError::Encoding, e.what());
    }
}

} // namespace Platform::Json
