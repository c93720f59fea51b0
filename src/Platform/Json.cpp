#include "Platform/Json.h"

namespace Platform::Json {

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
