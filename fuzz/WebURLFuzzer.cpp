#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Unicode.h"
#include "Platform/WebURL.h"

// The agents' site check judges the host of Platform::WebURL's reading and
// loads its `href`. For that to hold, the text handed on must read back as the
// very same URL (the engine parses it again), and a second, unrelated URL
// parser must find the same host in it: nothing in it is left to be read two ways.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto url = Platform::WebURL::parse(input);
    if (!url)
        return 0;
    auto again = Platform::WebURL::parse(url->href);
    if (!again || again->href != url->href || again->host != url->host || again->scheme != url->scheme ||
        again->port != url->port)
        __builtin_trap();
    // Only an authority names a host ("file:/x" has none).
    if (!url->special || !url->href.starts_with(url->scheme + "://"))
        return 0;
    size_t authorityEnd = url->href.find_first_of("/?#", url->scheme.size() + 3);
    std::string_view authority = std::string_view(url->href).substr(0, authorityEnd);
    if (authority.find_first_of("\\\t\n\r ") != std::string_view::npos)
        __builtin_trap();
    GUri* other = g_uri_parse(url->href.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!other)
        return 0;
    const char* otherHost = g_uri_get_host(other);
    std::string host = Platform::Unicode::asciiLowercased(otherHost ? otherHost : "");
    g_uri_unref(other);
    // GLib gives "localhost" for a file URL's host where the engine drops it.
    if (host != url->host && !(url->scheme == "file" && host.empty()))
        __builtin_trap();
    return 0;
}
