#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Platform {

// Strict Base64: the standard alphabet, padded to a multiple of four, padding
// only at the very end. Anything else (a line break, a blank, a URL-safe
// character) gives nothing, unlike g_base64_decode, which skips what it does
// not know.
std::optional<std::vector<uint8_t>> decodeBase64Strict(std::string_view text);

} // namespace Platform
