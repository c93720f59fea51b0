#include "TestPKI.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "FenwixBrowserKit/Links/PinnedTrust.h"

namespace TestPKI {

namespace {

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        throw std::runtime_error("bad extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

} // namespace

Key Key::generate() {
    Key k;
    k.m_key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!k.m_key)
        throw std::runtime_error("EVP_EC_gen failed");
    return k;
}

std::string Key::privatePem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio);
}

Certificate Certificate::issue(const Spec& spec, const Key& subjectKey, const Certificate* issuer,
                               const Key& issuerKey) {
    Certificate c;
    c.m_cert.reset(X509_new(), X509_free);
    X509* x = c.m_cert.get();
    X509_set_version(x, spec.version1 ? 0 : 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
    X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(spec.notBefore.count()));
    X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(spec.notAfter.count()));
    X509_set_pubkey(x, subjectKey.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->get()) : name);
    if (!spec.version1) {
        X509* issuerCert = issuer ? issuer->get() : x;
        if (spec.isAuthority) {
            addExtension(x, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
            addExtension(x, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            addExtension(x, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
            addExtension(x, issuerCert, NID_key_usage, "critical,digitalSignature");
            addExtension(x, issuerCert, NID_ext_key_usage, "serverAuth");
        }
        std::string san;
        for (const auto& d : spec.dnsNames)
            san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
        for (const auto& ip : spec.ipAddresses)
            san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
        if (!san.empty())
            addExtension(x, issuerCert, NID_subject_alt_name, san);
    }
    if (!X509_sign(x, issuerKey.get(), EVP_sha256()))
        throw std::runtime_error("X509_sign failed");
    return c;
}

std::vector<uint8_t> Certificate::der() const {
    unsigned char* out = nullptr;
    int size = i2d_X509(m_cert.get(), &out);
    std::vector<uint8_t> bytes(out, out + size);
    OPENSSL_free(out);
    return bytes;
}

std::string Certificate::pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, m_cert.get());
    return bioText(bio);
}

Authority Authority::make(const std::string& name) {
    Authority a{Key::generate(), {}, Key::generate(), {}};
    Spec caSpec;
    caSpec.commonName = name;
    caSpec.isAuthority = true;
    a.ca = Certificate::issue(caSpec, a.caKey, nullptr, a.caKey);
    Spec serverSpec;
    serverSpec.commonName = "localhost";
    serverSpec.serial = 2;
    serverSpec.dnsNames = {"localhost"};
    serverSpec.ipAddresses = {"127.0.0.1", "::1"};
    a.server = Certificate::issue(serverSpec, a.serverKey, &a.ca, a.caKey);
    return a;
}

std::string Authority::serverPem() const { return server.pem() + ca.pem() + serverKey.privatePem(); }

std::string Authority::pin() const {
    auto der = ca.der();
    return Fenwix::PinnedTrust::pinOf(std::span<const uint8_t>(der)).value_or("");
}

} // namespace TestPKI
