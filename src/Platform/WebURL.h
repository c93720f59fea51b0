#pragma once

#include <optional>
#include <string>
#include <string_view>

// Absolute URLs read the way web engines read them (the WHATWG URL rules), so
// that a decision about a URL's host is made on the host the engine will
// actually connect to. Anything that judges a URL and then loads it parses it
// here once and loads `href`, never the text it started from.
namespace Platform::WebURL {

struct Parsed {
    // Lower-case.
    std::string scheme;
    // True for the schemes whose authority the engine normalises (http,
    // https, ws, wss, ftp, file).
    bool special = false;
    // The host as the engine serialises it: a lower-case ASCII domain, an
    // IPv4 address in dotted decimal or an IPv6 address in its shortest form
    // without brackets. Empty when the URL has none.
    std::string host;
    // The port named in the URL, absent when none or the scheme's default.
    std::optional<int> port;
    // The whole URL in a form that every URL parser reads with this same
    // host: tabs and line breaks removed, backslashes in the authority and
    // path of special schemes turned into slashes, the host serialised as above.
    std::string href;
};

// Absent for text that is not an absolute URL or whose host the engine would
// refuse (a forbidden character, a malformed IP address, a port out of range).
std::optional<Parsed> parse(std::string_view text);

// The host of `parse(text)`: never a port or user info, an IPv6 address
// without its brackets. Absent when the text is no such URL or names no host
// ("about:blank", "file:///x").
std::optional<std::string> hostOf(std::string_view text);

// The value of an ASCII hex digit ('7', 'b', 'B'), -1 for any other character.
int hexDigitValue(char c);

} // namespace Platform::WebURL
