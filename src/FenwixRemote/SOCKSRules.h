#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Fenwix {

// Where the SOCKS listener sends a requested host: through the SSH tunnel to
// the Mac, straight from this computer (hosts outside the Mac's dev sites when
// the Mac does not route all traffic), or nowhere.
enum class SOCKSRoute { Refuse, Tunnel, Direct };

// Whether `host` is the top-level domain `tld` or lies under it, ignoring case
// and leading and trailing dots. An empty tld holds no host.
bool hostIsUnderTLD(const std::string& host, const std::string& tld);

// A host-order IPv4 address that stands for the computer itself or its link:
// loopback (127.0.0.0/8), link-local (169.254.0.0/16) or unspecified (0.0.0.0).
bool isLocalIPv4(uint32_t address);

// The IPv4 address that a numeric host text names in any spelling that the
// system's resolvers accept ("127.0.0.1", "2130706433", "0x7f.1",
// "017700000001"): one to four parts, each decimal, octal (leading 0) or
// hexadecimal (0x), the last part filling the remaining bytes.
std::optional<uint32_t> parseNumericIPv4(const std::string& text);

// Whether a SOCKS client may reach `host` through the Mac: the Mac's dev sites
// always; with routesAllTraffic every host that is not local to a computer.
bool socksAllows(const std::string& host, const std::string& tld, bool routesAllTraffic);

// The route of a host: dev sites through the tunnel; other hosts through the
// tunnel when the Mac routes all traffic (local ones refused), else directly.
SOCKSRoute socksRoute(const std::string& host, const std::string& tld, bool routesAllTraffic);

} // namespace Fenwix
