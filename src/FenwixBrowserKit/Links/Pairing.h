#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/PairedMac.h"
#include "Platform/Clock.h"
#include "Platform/Error.h"
#include "Platform/Task.h"

namespace Fenwix {

// Why a text is not a usable pairing link. The parser refuses hosts and ports
// that could not be a Mac's address, so nothing is sent for a bad link.
enum class PairingLinkError { NotALink = 1, BadHost = 2, BadPort = 3 };
inline const char* errorDomain(PairingLinkError) {
    return "PairingLinkError";
}
const char* errorMessage(PairingLinkError e);

// What a one-time pairing link says: fenwix-browser://pair?v=1&h=…&p=…&c=…&f=…&n=…
struct PairingCode {
    std::vector<std::string> hosts; // names, IPv4 or IPv6 addresses (no brackets), in link order
    int64_t port = 0;
    std::string code; // the one-time pairing code, also the record's identity
    std::string caPin;
    std::string name;

    // A link given as a URL (an opened link).
    static Platform::Result<PairingCode> fromURL(const std::string& url);
    // Pasted text: white space and line breaks around the link are dropped.
    static Platform::Result<PairingCode> fromString(const std::string& text);

    bool operator==(const PairingCode&) const = default;
};

// Whether `host` can stand in an HTTPS address as a Mac's host: a DNS name,
// an IPv4 address or an IPv6 address.
bool isValidPairingHost(const std::string& host);

// Sends the pairing request to each host of the code in turn over TLS pinned
// to the code's authority; the first HTTP reply decides. On success the token
// is saved in `tokens` and the new PairedMac is returned. Each host gets 5
// seconds on `clock`. Cancelling `cancel` ends the request at once with the
// cancellation error; a token saved by then is removed again, so a cancelled
// pairing leaves nothing behind.
Platform::Task<Platform::Result<PairedMac>>
pair(PairingCode code, std::string name, std::string kind, TokenStore tokens, Platform::Clock& clock,
     std::optional<Platform::CancellationToken> cancel = std::nullopt);

} // namespace Fenwix
