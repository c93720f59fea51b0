#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Certificates minted at run time for the pinned-trust, pairing and relay
// tests: a certificate authority of the test and server certificates it
// issues, as the companion makes its own.
namespace TestPKI {

class Key {
public:
    static Key generate(); // EC P-256, quick to make
    EVP_PKEY* get() const { return m_key.get(); }
    std::string privatePem() const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

struct Spec {
    std::string commonName = "Fenwix Test";
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses;
    bool isAuthority = false;
    long serial = 1;
    // Validity relative to now.
    std::chrono::seconds notBefore = std::chrono::hours(-1);
    std::chrono::seconds notAfter = std::chrono::hours(24);
    // Version 1 certificates carry no explicit version element (and no extensions).
    bool version1 = false;
};

class Certificate {
public:
    // Issued by `issuer` with `issuerKey`; self-signed when `issuer` is null.
    static Certificate issue(const Spec& spec, const Key& subjectKey, const Certificate* issuer, const Key& issuerKey);
    X509* get() const { return m_cert.get(); }
    std::vector<uint8_t> der() const;
    std::string pem() const;

private:
    std::shared_ptr<X509> m_cert;
};

// An authority and one server certificate for 127.0.0.1, ::1 and localhost.
struct Authority {
    Key caKey;
    Certificate ca;
    Key serverKey;
    Certificate server;

    static Authority make(const std::string& name = "Fenwix Test CA");
    // The server's PEM chain (leaf, then the authority) followed by its key,
    // as g_tls_certificate_new_from_pem takes it.
    std::string serverPem() const;
    std::string pin() const;
};

} // namespace TestPKI
