#pragma once

// Keeps long strings out of nlohmann's character-by-character lexer and
// escaper. A screencast frame or a screenshot result carries about a megabyte
// of Base64; nlohmann reads such a string at some 20 ns a byte and writes it at
// 8, far beyond what a stream of several frames a second can afford.
//
// Reading: every string literal in value position that is long and plain (no
// escapes, no control characters, valid UTF-8) is cut out of the text and
// replaced by a short placeholder; nlohmann parses what remains, and the cut
// strings are moved back into the parsed value. Writing does the reverse:
// long plain strings are swapped out of the value before it is written and
// spliced verbatim into the text, which is exactly what nlohmann would have
// written for them. Both give up (nullopt) whenever a case is not plainly
// safe, and the caller then takes nlohmann's own path, so the outcome, errors
// included, is always the same as without this shortcut.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Json.h"

namespace Trellik::LargeStrings {

// Texts shorter than this are parsed directly: lifting would not pay.
inline constexpr size_t MinTextLength = 64 * 1024;
// Strings at least this long are lifted.
inline constexpr size_t MinStringLength = 4 * 1024;

// Parses `text` with its plain strings of at least `minLength` bytes lifted;
// nullopt when there is nothing to lift or the text is not read this way.
std::optional<Platform::Json::Value> parse(std::string_view text, size_t minLength = MinStringLength);

// Writes `value` compactly as nlohmann would, with its plain strings of at
// least `minLength` bytes spliced in; nullopt when there is nothing to
// splice or the value is not written this way. `value` is the same afterwards.
std::optional<std::string> dump(Platform::Json::Value& value, size_t minLength = MinStringLength);

} // namespace Trellik::LargeStrings
