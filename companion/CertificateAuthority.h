#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"

namespace Companion {

// A self-signed certificate authority as PEM text, its key thrown away: a
// stand-in for the file that browsers read, for tests that sign nothing.
std::optional<std::string> makeCertificateAuthorityPEM(const std::string& commonName);

// The authority of the companion's HTTPS API for paired browsers: its
// certificate and private key (PEM), kept in the data folder so the pin a
// browser was paired with stays valid across restarts.
struct CertificateAuthority {
    std::string certificatePem;
    std::string keyPem;

    static std::optional<CertificateAuthority> make(const std::string& commonName);
    // Reads the pair from `folder` ("ca.pem", "ca-key.pem"), making and
    // storing a new one (the key readable by its owner only) when absent.
    static Platform::Result<CertificateAuthority> loadOrMake(const std::string& folder,
                                                             const std::string& commonName);

    // A server certificate for `hosts` (names, IPv4 or IPv6 addresses),
    // signed by this authority: the leaf, then this authority, then the
    // leaf's new key, as g_tls_certificate_new_from_pem takes them.
    std::optional<std::string> issueServerPem(const std::vector<std::string>& hosts) const;

    // SHA-256 of the authority's SubjectPublicKeyInfo, base64url without padding.
    std::string pin() const;
};

} // namespace Companion
