#include "Support/TestCertificates.h"

#include "Platform/OpenSSLPtr.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace TestSupport {

namespace {

using Key = Platform::EVPKeyPtr;
using Cert = Platform::X509Ptr;
using Bio = Platform::BIOPtr;

// Test set-up that cannot fail in a sound environment; failing loudly beats a confusing TLS error later.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "TestCertificates: %s failed\n", what);
        std::abort();
    }
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation");
    return key;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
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

Cert newCertificate(EVP_PKEY* key, const std::string& commonName, long serial, X509* issuer) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    return cert;
}

void sign(X509* cert, EVP_PKEY* key) {
    require(X509_sign(cert, key, EVP_sha256()) > 0, "signing");
}

std::string pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return bioText(bio.get());
}

std::string der(X509* cert) {
    unsigned char* data = nullptr;
    int size = i2d_X509(cert, &data);
    require(size > 0, "certificate DER");
    std::string bytes(reinterpret_cast<char*>(data), static_cast<size_t>(size));
    OPENSSL_free(data);
    return bytes;
}

std::string spkiDer(X509* cert) {
    unsigned char* data = nullptr;
    int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &data);
    require(size > 0, "SPKI DER");
    std::string bytes(reinterpret_cast<char*>(data), static_cast<size_t>(size));
    OPENSSL_free(data);
    return bytes;
}

} // namespace

TestCertificates TestCertificates::make(const std::vector<std::string>& hosts) {
    Key caKey = newKey();
    Cert ca = newCertificate(caKey.get(), "Fenwix Test CA", 1, nullptr);
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    sign(ca.get(), caKey.get());

    Key serverKey = newKey();
    Cert server = newCertificate(serverKey.get(), "localhost", 2, ca.get());
    std::string names = "IP:127.0.0.1,IP:::1,DNS:localhost";
    for (const auto& host : hosts)
        names += ",DNS:" + host;
    addExtension(server.get(), ca.get(), NID_subject_alt_name, names);
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    sign(server.get(), caKey.get());

    Bio keyBio(BIO_new(BIO_s_mem()));
    require(PEM_write_bio_PrivateKey(keyBio.get(), serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
                1,
            "key PEM");

    TestCertificates result;
    result.caPem = pem(ca.get());
    result.caDer = der(ca.get());
    result.caSpkiDer = spkiDer(ca.get());
    result.serverPem = pem(server.get()) + result.caPem;
    result.serverKeyPem = bioText(keyBio.get());
    result.serverDer = der(server.get());
    result.serverSpkiDer = spkiDer(server.get());
    return result;
}

} // namespace TestSupport
