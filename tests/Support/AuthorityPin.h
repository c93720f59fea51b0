#pragma once

#include <span>
#include <string>

#include "FenwixBrowserKit/Links/PinnedTrust.h"
#include "Support/TestCertificates.h"

// The pin by which the paired-Mac code trusts a certificate: the digest of
// its public key, as a pairing code carries it.
inline std::string pinOf(const TestSupport::Certificate& certificate) {
    auto der = certificate.der();
    return Fenwix::PinnedTrust::pinOf(std::span<const uint8_t>(der)).value_or("");
}

// The pin of the authority of `certificates`.
inline std::string pinOf(const TestSupport::TestCertificates& certificates) {
    return pinOf(certificates.ca);
}
