#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text and address rules shared by the history, suggestion and favorites
// stores. Addresses are kept as their absolute text, exactly as the page
// reported them; these helpers read the parts the stores need.
namespace Fenwix::StoreText {

// The scheme, lower-cased; absent for a text without one.
std::optional<std::string> urlScheme(std::string_view url);
// The host as written; absent when the address has none or an empty one.
std::optional<std::string> urlHost(std::string_view url);
// "http" or "https" in any case.
bool isWebUrl(std::string_view url);

// Removes spaces and tabs (white space that is not a line break) at both ends.
std::string trimmedHorizontalSpace(std::string_view text);
// Number of user-perceived characters.
size_t characterCount(std::string_view text);
// Whether `text` begins with the characters of `prefix` (a whole number of
// user-perceived characters, compared under canonical equivalence).
bool hasCharacterPrefix(std::string_view text, std::string_view prefix);

} // namespace Fenwix::StoreText
