#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

// Owners of OpenSSL's objects: each frees its object with the library's own
// function when it goes, as GUnique does for GLib's free-only types.
namespace Platform {

template <typename T, void (*Free)(T*)> struct OpenSSLFree {
    void operator()(T* p) const { Free(p); }
};

namespace Detail {
inline void freeX509Stack(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}
} // namespace Detail

using EVPKeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLFree<EVP_PKEY, EVP_PKEY_free>>;
using EVPKeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSSLFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using EVPDigestContextPtr = std::unique_ptr<EVP_MD_CTX, OpenSSLFree<EVP_MD_CTX, EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSSLFree<X509, X509_free>>;
// A stack that owns its certificates and frees them with itself.
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OpenSSLFree<STACK_OF(X509), Detail::freeX509Stack>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSSLFree<X509_STORE, X509_STORE_free>>;
using X509StoreContextPtr = std::unique_ptr<X509_STORE_CTX, OpenSSLFree<X509_STORE_CTX, X509_STORE_CTX_free>>;
// BIO_free_all: a chain of BIOs goes as one.
using BIOPtr = std::unique_ptr<BIO, OpenSSLFree<BIO, BIO_free_all>>;
using SSLContextPtr = std::unique_ptr<SSL_CTX, OpenSSLFree<SSL_CTX, SSL_CTX_free>>;
using SSLPtr = std::unique_ptr<SSL, OpenSSLFree<SSL, SSL_free>>;

} // namespace Platform
