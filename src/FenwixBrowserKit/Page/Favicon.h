#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A page's icon is fetched by the page itself: a short script in the page
// picks the best icon link, downloads it with the page's own credentials and
// hands the bytes back as a data URL. These are the parts that need no web view.
namespace Fenwix::Favicon {

// The largest icon the script hands over (512 KiB; exactly that is accepted).
inline constexpr int64_t MaxIconBytes = 524288;

// The script world the fetch runs in, out of reach of the page's own scripts:
// the in-page agent client's world.
inline constexpr const char* ScriptWorld = "trellik-kit";

// Only pages on http or https addresses have an icon to fetch.
bool shouldFetch(const std::optional<std::string>& pageURL);

// The body of the asynchronous function that runs in the page; it returns a
// data URL or null.
std::string script();

// The bytes of a data URL: everything after its first "," as standard padded
// Base64 (any other character makes it invalid); none without a comma or
// with invalid Base64.
std::optional<std::vector<uint8_t>> bytesFromDataURL(std::string_view dataURL);

} // namespace Fenwix::Favicon
