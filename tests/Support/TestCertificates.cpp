#include "Support/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace TestSupport {

namespace {

// Test set-up that cannot fail in a sound environment; failing loudly beats a confusing TLS error later.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "TestCertificates: %s failed\n", what);
        std::abort();
    }
}

// What was written to a memory BIO, which it then frees.
std::string takeText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    require(extension != nullptr, "certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

} // namespace

Key Key::generate() {
    Key key;
    key.m_key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
    require(key.m_key != nullptr, "key generation");
    return key;
}

std::string Key::privatePem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    require(PEM_write_bio_PrivateKey(bio, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "key PEM");
    return takeText(bio);
}

Certificate Certificate::issue(const CertificateOptions& options, const Key& subjectKey,
                               const Certificate* issuer, const Key& issuerKey) {
    Certificate c;
    c.m_cert.reset(X509_new(), X509_free);
    X509* x = c.m_cert.get();
    X509_set_version(x, options.version1 ? 0 : 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), options.serial);
    X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(options.notBefore.count()));
    X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(options.notAfter.count()));
    X509_set_pubkey(x, subjectKey.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(options.commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->get()) : name);
    if (!options.version1) {
        X509* issuerCert = issuer ? issuer->get() : x;
        if (options.isAuthority) {
            addExtension(x, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
            addExtension(x, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            addExtension(x, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
            addExtension(x, issuerCert, NID_key_usage, "critical,digitalSignature");
            addExtension(x, issuerCert, NID_ext_key_usage, "serverAuth");
        }
        std::string san;
        for (const auto& d : options.dnsNames)
            san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
        for (const auto& ip : options.ipAddresses)
            san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
        if (!san.empty())
            addExtension(x, issuerCert, NID_subject_alt_name, san);
    }
    require(X509_sign(x, issuerKey.get(), EVP_sha256()) > 0, "signing");
    return c;
}

std::vector<uint8_t> Certificate::der() const {
    unsigned char* out = nullptr;
    int size = i2d_X509(m_cert.get(), &out);
    require(size > 0, "certificate DER");
    std::vector<uint8_t> bytes(out, out + size);
    OPENSSL_free(out);
    return bytes;
}

std::string Certificate::pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, m_cert.get());
    return takeText(bio);
}

std::string Certificate::spkiDer() const {
    unsigned char* data = nullptr;
    int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(m_cert.get()), &data);
    require(size > 0, "SPKI DER");
    std::string bytes(reinterpret_cast<char*>(data), static_cast<size_t>(size));
    OPENSSL_free(data);
    return bytes;
}

TestCertificates TestCertificates::make(const std::vector<std::string>& hosts,
                                        const std::string& authorityName) {
    TestCertificates made;
    made.caKey = Key::generate();
    made.ca = Certificate::issue({.commonName = authorityName, .isAuthority = true}, made.caKey, nullptr,
                                 made.caKey);
    made.serverKey = Key::generate();
    CertificateOptions server{.commonName = "localhost", .ipAddresses = {"127.0.0.1", "::1"}, .serial = 2};
    server.dnsNames.push_back("localhost");
    server.dnsNames.insert(server.dnsNames.end(), hosts.begin(), hosts.end());
    made.server = Certificate::issue(server, made.serverKey, &made.ca, made.caKey);

    auto text = [](const std::vector<uint8_t>& der) { return std::string(der.begin(), der.end()); };
    made.caPem = made.ca.pem();
    made.caDer = text(made.ca.der());
    made.caSpkiDer = made.ca.spkiDer();
    made.serverPem = made.server.pem() + made.caPem;
    made.serverKeyPem = made.serverKey.privatePem();
    made.serverDer = text(made.server.der());
    made.serverSpkiDer = made.server.spkiDer();
    return made;
}

} // namespace TestSupport
