#pragma once

#include <string>
#include <vector>

namespace TestSupport {

// A certificate authority and one server certificate it signed, made fresh
// with OpenSSL (P-256 keys, valid from an hour ago for a day). The server
// certificate names 127.0.0.1, ::1, "localhost" and the extra `hosts`.
struct TestCertificates {
    std::string caPem;
    std::string caDer;
    std::string caSpkiDer; // the CA's SubjectPublicKeyInfo, DER
    std::string serverPem; // the server certificate followed by the CA certificate
    std::string serverKeyPem;
    std::string serverDer;
    std::string serverSpkiDer;

    static TestCertificates make(const std::vector<std::string>& hosts = {});
};

} // namespace TestSupport
