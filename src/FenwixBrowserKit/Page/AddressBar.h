#pragma once

#include <optional>
#include <string>
#include <string_view>

// Turns what the user typed into the address field into the address to load,
// resolving bare names against the Mac's dev-site top-level domain, and gives
// the one other address to try when a typed address fails to load. Pure
// functions; any thread. Addresses are absolute URL texts.
namespace Fenwix::AddressBar {

// "myapp/admin" with tld "test" gives "https://myapp.test/admin"; text that
// holds "://" or starts with "about:" is taken as it is; none when nothing is
// left after trimming or the result is no URL.
std::optional<std::string> url(std::string_view typed, std::string_view tld);

// The address to try when loading `url` (made by url() from `typed`) fails:
// the host with the top-level domain added ("shop.acme" → "shop.acme.test"),
// or none for a typed scheme, a host without "." or letters, or a host that
// already is a dev site.
std::optional<std::string> fallback(std::string_view url, std::string_view typed, std::string_view tld);

} // namespace Fenwix::AddressBar
