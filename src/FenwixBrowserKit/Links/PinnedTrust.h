#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/PinnedHttp.h"
#include "Platform/GLibPtr.h"

typedef struct _GTlsDatabase GTlsDatabase;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _SoupSession SoupSession;
typedef struct _GSocketConnectable GSocketConnectable;

namespace Fenwix {

// Trust in a paired Mac's servers (its HTTPS API and the relay's TLS) by the
// pin of its certificate authority's public key, which came with the pairing
// link. No system trust store knows the companion's authority, and a publicly
// valid certificate must not pass without the pin either: the pinned
// certificate is the one and only anchor.
struct PinnedTrust {
    // SHA-256 of the DER SubjectPublicKeyInfo, base64url without padding (43 characters).
    std::string pin;

    // The pin of a certificate given as DER, or nothing when its encoding cannot be read.
    static std::optional<std::string> pinOf(std::span<const uint8_t> der);
    static std::optional<std::string> pinOf(GTlsCertificate* certificate);

    // Whether a server presenting `chain` (DER, leaf first) is trusted for
    // `host` (a name, or an IPv4/IPv6 address without brackets): the first
    // certificate of the chain whose pin equals `pin` becomes the only anchor,
    // and the chain must lead to it, be valid now, and the leaf must be valid
    // for the host as a TLS server.
    bool evaluate(const std::vector<std::vector<uint8_t>>& chain, const std::string& host) const;

    // A TLS database that answers every verification with evaluate(), for the
    // connections of the pinned session (the relay calls evaluate() from its
    // own OpenSSL check). It never consults the system's trust store.
    // With `host`, the check is made for that host whatever the connection names.
    Platform::GRef<GTlsDatabase> tlsDatabase(const std::string& host = {}) const;

    // An HTTP session for one host of the Mac that keeps nothing (no cookies,
    // no cache, no credentials) and checks the pin on every connection it
    // opens, requests and WebSockets alike.
    PinnedSession sessionFor(const std::string& host, int64_t port) const;

    bool operator==(const PinnedTrust&) const = default;
};

// The TLS server identity of an IPv4 or IPv6 address literal (an address,
// which sends no server name), or null for a host name.
Platform::GRef<GSocketConnectable> addressIdentity(const std::string& host, uint16_t port);

} // namespace Fenwix
