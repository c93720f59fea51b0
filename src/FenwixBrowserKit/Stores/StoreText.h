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

// The longest address the history, the suggestions, the favorites and the
// list of downloads keep, in bytes. A page can push far longer ones (history.pushState takes megabytes),
// and every address kept stays in memory and is written to disk again at
// every save; a longer one is not kept at all, as cutting it would lead
// elsewhere.
inline constexpr size_t MaxKeptURLLength = 64 * 1024;
// The longest title they keep, in code points: a longer one is cut.
inline constexpr size_t MaxKeptTitleLength = 4096;
// A web address ("http" or "https") short enough to keep.
bool isKeptWebUrl(std::string_view url);
// The title as kept: its first MaxKeptTitleLength code points.
std::string keptTitle(std::string_view title);

// Removes spaces and tabs (white space that is not a line break) at both ends.
std::string trimmedHorizontalSpace(std::string_view text);
// Number of user-perceived characters.
size_t characterCount(std::string_view text);
// Whether `text` begins with the characters of `prefix` (a whole number of
// user-perceived characters, compared under canonical equivalence).
bool hasCharacterPrefix(std::string_view text, std::string_view prefix);

} // namespace Fenwix::StoreText
