#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Fenwix {

// An X.509 certificate held as its DER bytes. Only made from bytes that
// OpenSSL reads as one whole certificate.
class Certificate {
  public:
    static std::optional<Certificate> fromDER(std::vector<uint8_t> der);
    const std::vector<uint8_t>& der() const { return m_der; }
    bool operator==(const Certificate&) const = default;

  private:
    explicit Certificate(std::vector<uint8_t> der) : m_der(std::move(der)) {}
    std::vector<uint8_t> m_der;
};

// What pages need to accept the certificates of a Mac's dev sites: the
// sites' top-level domain (no leading dot) and the companion's authority.
struct SiteTrust {
    std::string tld;
    std::optional<Certificate> anchor;

    // Whether `host` is a dev site of the domain: the host, lower-cased, is
    // the tld or ends with "." + tld (the tld compared as stored).
    bool covers(std::string_view host) const;

    bool operator==(const SiteTrust&) const = default;
};

// The certificate of a PEM text: every line that begins with "-----" is
// dropped, the rest joined and decoded as strict Base64 (a carriage return or
// any other foreign character fails). Nothing when that or the DER fails.
std::optional<Certificate> certificateFromPEM(std::string_view pem);

} // namespace Fenwix
