#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/SiteTrust.h"

typedef struct _GTlsCertificate GTlsCertificate;

namespace Fenwix {

enum class SiteTrustVerdict {
    // Not a dev site of the trust's domain, or no authority: the platform decides.
    Default,
    // The chain leads to the companion's authority, the only anchor, and names the host.
    Trusted,
    // A dev site whose certificate the companion's authority did not issue.
    Rejected,
};

// Whether `host` (also spelt with a final dot) is the dev-site domain itself or a name under it.
bool isDevSiteHost(const SiteTrust& trust, std::string host);

// Judges a server's chain (DER, leaf first) for `host` by the trust.
SiteTrustVerdict evaluateSiteTrust(const SiteTrust& trust, const std::vector<std::vector<uint8_t>>& chain,
                                   const std::string& host);
// The same for a certificate and the issuers GLib linked to it.
SiteTrustVerdict evaluateSiteTrust(const SiteTrust& trust, GTlsCertificate* certificate,
                                   const std::string& host);

} // namespace Fenwix
