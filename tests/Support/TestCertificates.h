#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

// Keys and certificates minted with OpenSSL at run time, as the companion
// makes its own: an authority of the test and the server certificates it
// issues, or any odd certificate a test needs (expired, version 1, self-signed).
//
//   auto certificates = TestCertificates::make({"app.test"}); // an authority and its server
//   CertificateOptions options{.ipAddresses = {"127.0.0.1"}, .notAfter = -1h};
//   auto expired = Certificate::issue(options, certificates.serverKey, &certificates.ca, certificates.caKey);

class Key {
  public:
    static Key generate(); // EC P-256, quick to make
    EVP_PKEY* get() const { return m_key.get(); }
    std::string privatePem() const;

  private:
    std::shared_ptr<EVP_PKEY> m_key;
};

struct CertificateOptions {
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
    static Certificate issue(const CertificateOptions& options, const Key& subjectKey,
                             const Certificate* issuer, const Key& issuerKey);
    X509* get() const { return m_cert.get(); }
    std::vector<uint8_t> der() const;
    std::string pem() const;
    // The SubjectPublicKeyInfo, DER.
    std::string spkiDer() const;

  private:
    std::shared_ptr<X509> m_cert;
};

// A certificate authority and one server certificate it signed, valid from an
// hour ago for a day. The server certificate names 127.0.0.1, ::1,
// "localhost" and the extra `hosts`.
struct TestCertificates {
    Key caKey;
    Certificate ca;
    Key serverKey;
    Certificate server;

    std::string caPem;
    std::string caDer;
    std::string caSpkiDer;
    std::string serverPem; // the server certificate followed by the CA certificate
    std::string serverKeyPem;
    std::string serverDer;
    std::string serverSpkiDer;

    static TestCertificates make(const std::vector<std::string>& hosts = {},
                                 const std::string& authorityName = "Fenwix Test CA");
    // The server's chain followed by its key, as g_tls_certificate_new_from_pem takes it.
    std::string serverPemWithKey() const { return serverPem + serverKeyPem; }
};

} // namespace TestSupport
