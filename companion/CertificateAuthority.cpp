#include "companion/CertificateAuthority.h"

#include <gio/gio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>

#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Platform/OpenSSLPtr.h"
#include "companion/CompanionError.h"

namespace Companion {

namespace {
using Key = Platform::EVPKeyPtr;
using Cert = Platform::X509Ptr;
using Bio = Platform::BIOPtr;

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

std::optional<std::string> pemOfCertificate(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
        return std::nullopt;
    return bioText(bio.get());
}

std::optional<std::string> pemOfKey(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    return bioText(bio.get());
}

Cert readCertificate(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key readKey(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// A random positive serial, so a reissued certificate never repeats one.
void setRandomSerial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        std::abort();
    bytes[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
    BN_free(number);
}

Cert makeSelfSigned(EVP_PKEY* key, const std::string& commonName) {
    Cert cert(X509_new());
    if (!cert)
        return nullptr;
    X509_set_version(cert.get(), 2);
    setRandomSerial(cert.get());
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60L * 60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 825);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (!addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash"))
        return nullptr;
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}
} // namespace

std::optional<std::string> makeCertificateAuthorityPEM(const std::string& commonName) {
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        return std::nullopt;
    Cert cert = makeSelfSigned(key.get(), commonName);
    return cert ? pemOfCertificate(cert.get()) : std::nullopt;
}

std::optional<CertificateAuthority> CertificateAuthority::make(const std::string& commonName) {
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        return std::nullopt;
    Cert cert = makeSelfSigned(key.get(), commonName);
    if (!cert)
        return std::nullopt;
    auto certificate = pemOfCertificate(cert.get());
    auto privateKey = pemOfKey(key.get());
    if (!certificate || !privateKey)
        return std::nullopt;
    return CertificateAuthority{std::move(*certificate), std::move(*privateKey)};
}

Platform::Result<CertificateAuthority> CertificateAuthority::loadOrMake(const std::string& folder,
                                                                        const std::string& commonName) {
    const std::filesystem::path certificateFile = std::filesystem::path(folder) / "ca.pem";
    const std::filesystem::path keyFile = std::filesystem::path(folder) / "ca-key.pem";
    auto certificate = Platform::Files::read(certificateFile);
    auto key = Platform::Files::read(keyFile);
    if (certificate && key && readCertificate(certificate.value()) && readKey(key.value()))
        return CertificateAuthority{std::move(certificate.value()), std::move(key.value())};
    auto made = make(commonName);
    if (!made)
        return Platform::errorOf(CompanionError::NoAuthority);
    std::error_code ignored;
    std::filesystem::create_directories(keyFile.parent_path(), ignored);
    // The key is written readable by its owner only from the first byte on.
    Platform::GErrorOut error;
    if (!g_file_set_contents_full(keyFile.c_str(), made->keyPem.data(),
                                  static_cast<gssize>(made->keyPem.size()), G_FILE_SET_CONTENTS_CONSISTENT,
                                  0600, error.out()))
        return error.toError();
    if (auto written = Platform::Files::writeAtomically(certificateFile, made->certificatePem); !written)
        return written.takeError();
    return std::move(*made);
}

std::optional<std::string> CertificateAuthority::issueServerPem(const std::vector<std::string>& hosts) const {
    Cert authority = readCertificate(certificatePem);
    Key authorityKey = readKey(keyPem);
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!authority || !authorityKey || !key || !cert)
        return std::nullopt;
    X509_set_version(cert.get(), 2);
    setRandomSerial(cert.get());
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60L * 60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 397);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    const std::string commonName = hosts.empty() ? "Fenwix API" : hosts.front();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(authority.get()));
    std::string names;
    for (const auto& host : hosts) {
        if (!names.empty())
            names += ",";
        names += (g_hostname_is_ip_address(host.c_str()) ? "IP:" : "DNS:") + host;
    }
    if ((!names.empty() && !addExtension(cert.get(), authority.get(), NID_subject_alt_name, names.c_str())) ||
        !addExtension(cert.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(cert.get(), authority.get(), NID_key_usage, "critical,digitalSignature") ||
        !addExtension(cert.get(), authority.get(), NID_ext_key_usage, "serverAuth"))
        return std::nullopt;
    if (X509_sign(cert.get(), authorityKey.get(), EVP_sha256()) <= 0)
        return std::nullopt;
    auto leaf = pemOfCertificate(cert.get());
    auto leafKey = pemOfKey(key.get());
    if (!leaf || !leafKey)
        return std::nullopt;
    return *leaf + certificatePem + *leafKey;
}

std::string CertificateAuthority::pin() const {
    Cert cert = readCertificate(certificatePem);
    if (!cert)
        return {};
    unsigned char* der = nullptr;
    const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
    if (size <= 0)
        return {};
    unsigned char digest[32];
    EVP_Digest(der, static_cast<size_t>(size), digest, nullptr, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    Platform::GOwnedString base64(g_base64_encode(digest, sizeof digest));
    std::string text = base64.get();
    std::string pin;
    for (char c : text) {
        if (c == '+')
            pin += '-';
        else if (c == '/')
            pin += '_';
        else if (c != '=')
            pin += c;
    }
    return pin;
}

} // namespace Companion
