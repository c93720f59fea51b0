#include "FenwixBrowserKit/Page/SiteTrustCheck.h"

#include "Platform/OpenSSLPtr.h"

#include <memory>

#include <gio/gio.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace Fenwix {

namespace {

Platform::X509Ptr parseCertificate(const std::vector<uint8_t>& der) {
    const unsigned char* cursor = der.data();
    return Platform::X509Ptr(d2i_X509(nullptr, &cursor, long(der.size())));
}

} // namespace

bool isDevSiteHost(const SiteTrust& trust, std::string host) {
    // "hello.test." is the same host as "hello.test".
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    return !trust.tld.empty() && !host.empty() && trust.covers(host);
}

SiteTrustVerdict evaluateSiteTrust(const SiteTrust& trust, const std::vector<std::vector<uint8_t>>& chain,
                                   const std::string& host) {
    if (!isDevSiteHost(trust, host) || !trust.anchor)
        return SiteTrustVerdict::Default;
    if (chain.empty())
        return SiteTrustVerdict::Rejected;
    auto anchor = parseCertificate(trust.anchor->der());
    auto leaf = parseCertificate(chain.front());
    if (!anchor || !leaf)
        return SiteTrustVerdict::Rejected;
    Platform::X509StorePtr store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), anchor.get());
    Platform::X509StackPtr intermediates(sk_X509_new_null());
    for (size_t i = 1; i < chain.size(); ++i)
        if (auto cert = parseCertificate(chain[i]))
            sk_X509_push(intermediates.get(), cert.release());
    Platform::X509StoreContextPtr context(X509_STORE_CTX_new());
    if (!X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()))
        return SiteTrustVerdict::Rejected;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    return X509_verify_cert(context.get()) == 1 ? SiteTrustVerdict::Trusted : SiteTrustVerdict::Rejected;
}

SiteTrustVerdict evaluateSiteTrust(const SiteTrust& trust, GTlsCertificate* certificate,
                                   const std::string& host) {
    std::vector<std::vector<uint8_t>> chain;
    for (GTlsCertificate* cert = certificate; cert; cert = g_tls_certificate_get_issuer(cert)) {
        GByteArray* der = nullptr;
        g_object_get(cert, "certificate", &der, nullptr);
        if (!der)
            break;
        chain.emplace_back(der->data, der->data + der->len);
        g_byte_array_unref(der);
    }
    return evaluateSiteTrust(trust, chain, host);
}

} // namespace Fenwix
