#pragma once

#include <optional>
#include <string>

namespace Companion {

// A self-signed certificate authority for the dev sites, as PEM text. The
// stand-in serves its sites over plain HTTP and signs nothing with it; it
// exists so that browsers find the file a real companion keeps.
std::optional<std::string> makeCertificateAuthorityPEM(const std::string& commonName);

} // namespace Companion
