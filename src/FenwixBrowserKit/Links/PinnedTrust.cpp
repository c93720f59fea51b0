#include "FenwixBrowserKit/Links/PinnedTrust.h"

#include "Platform/OpenSSLPtr.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace Fenwix {

namespace {

// Names the TLS peer for an IPv6 literal; never resolved (the session
// connects to the address).
constexpr const char* kStandInHost = "paired-mac.invalid";

// One DER element: where it starts, where its content starts and where it ends.
struct Element {
    size_t start = 0;
    size_t content = 0;
    size_t end = 0;
    uint8_t tag = 0;
};

// Reads the element at `p`, within `der`. Long lengths take 1 to 4 bytes;
// anything that runs past the end is no element.
std::optional<Element> readElement(std::span<const uint8_t> der, size_t p) {
    if (p + 2 > der.size())
        return std::nullopt;
    Element e;
    e.start = p;
    e.tag = der[p];
    size_t length = der[p + 1];
    size_t q = p + 2;
    if (length >= 0x80) {
        const size_t count = length & 0x7f;
        if (count < 1 || count > 4 || q + count > der.size())
            return std::nullopt;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | der[q + i];
        q += count;
    }
    if (length > der.size() - q)
        return std::nullopt;
    e.content = q;
    e.end = q + length;
    return e;
}

std::string base64url(const unsigned char* bytes, size_t size) {
    Platform::GOwnedString encoded(g_base64_encode(bytes, size));
    std::string out;
    for (const char* c = encoded.get(); *c; ++c) {
        if (*c == '+')
            out.push_back('-');
        else if (*c == '/')
            out.push_back('_');
        else if (*c != '=')
            out.push_back(*c);
    }
    return out;
}

std::vector<uint8_t> derOf(GTlsCertificate* certificate) {
    GByteArray* bytes = nullptr;
    g_object_get(certificate, "certificate", &bytes, nullptr);
    if (!bytes)
        return {};
    std::vector<uint8_t> der(bytes->data, bytes->data + bytes->len);
    g_byte_array_unref(bytes);
    return der;
}

using Platform::X509Ptr;

X509Ptr parse(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (x && p != der.data() + der.size())
        return nullptr;
    return x;
}

} // namespace

// A GTlsDatabase whose only judgement is the pin: glib-networking asks the
// connection's database to verify every peer chain, so with this database set
// no connection can fall back to the system's anchors.
struct FenwixPinnedDatabase {
    GTlsDatabase parent;
    PinnedTrust* trust;
    std::string* host; // when set, checked in place of the connection's identity
};
struct FenwixPinnedDatabaseClass {
    GTlsDatabaseClass parent;
};

G_DEFINE_TYPE(FenwixPinnedDatabase, fenwix_pinned_database, G_TYPE_TLS_DATABASE)

namespace {

std::string identityHost(GSocketConnectable* identity) {
    if (!identity)
        return {};
    if (G_IS_NETWORK_ADDRESS(identity))
        return g_network_address_get_hostname(G_NETWORK_ADDRESS(identity));
    if (G_IS_NETWORK_SERVICE(identity))
        return g_network_service_get_domain(G_NETWORK_SERVICE(identity));
    if (G_IS_INET_SOCKET_ADDRESS(identity)) {
        Platform::GOwnedString text(
            g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(identity))));
        return text.get();
    }
    return {};
}

GTlsCertificateFlags verifyChain(GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
                                 GSocketConnectable* identity, GTlsInteraction*, GTlsDatabaseVerifyFlags,
                                 GCancellable*, GError**) {
    auto* self = reinterpret_cast<FenwixPinnedDatabase*>(database);
    if (g_strcmp0(purpose, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER) != 0)
        return G_TLS_CERTIFICATE_GENERIC_ERROR;
    std::vector<std::vector<uint8_t>> ders;
    for (GTlsCertificate* c = chain; c && ders.size() < 16; c = g_tls_certificate_get_issuer(c))
        ders.push_back(derOf(c));
    const std::string host = self->host ? *self->host : identityHost(identity);
    if (host.empty())
        return G_TLS_CERTIFICATE_BAD_IDENTITY;
    return self->trust->evaluate(ders, host) ? GTlsCertificateFlags(0) : G_TLS_CERTIFICATE_UNKNOWN_CA;
}

GTlsCertificate* noIssuer(GTlsDatabase*, GTlsCertificate*, GTlsInteraction*, GTlsDatabaseLookupFlags,
                          GCancellable*, GError**) {
    return nullptr;
}

GList* noneIssuedBy(GTlsDatabase*, GByteArray*, GTlsInteraction*, GTlsDatabaseLookupFlags, GCancellable*,
                    GError**) {
    return nullptr;
}

gchar* noHandle(GTlsDatabase*, GTlsCertificate*) {
    return nullptr;
}

GTlsCertificate* noCertificateForHandle(GTlsDatabase*, const gchar*, GTlsInteraction*,
                                        GTlsDatabaseLookupFlags, GCancellable*, GError**) {
    return nullptr;
}

} // namespace

static void fenwix_pinned_database_init(FenwixPinnedDatabase* self) {
    self->trust = nullptr;
    self->host = nullptr;
}

static void fenwix_pinned_database_finalize(GObject* object) {
    delete reinterpret_cast<FenwixPinnedDatabase*>(object)->trust;
    delete reinterpret_cast<FenwixPinnedDatabase*>(object)->host;
    G_OBJECT_CLASS(fenwix_pinned_database_parent_class)->finalize(object);
}

static void fenwix_pinned_database_class_init(FenwixPinnedDatabaseClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = fenwix_pinned_database_finalize;
    auto* database = G_TLS_DATABASE_CLASS(klass);
    database->verify_chain = verifyChain;
    database->lookup_certificate_issuer = noIssuer;
    database->lookup_certificates_issued_by = noneIssuedBy;
    database->create_certificate_handle = noHandle;
    database->lookup_certificate_for_handle = noCertificateForHandle;
}

Platform::GRef<GTlsDatabase> PinnedTrust::tlsDatabase(const std::string& host) const {
    auto* database =
        static_cast<FenwixPinnedDatabase*>(g_object_new(fenwix_pinned_database_get_type(), nullptr));
    database->trust = new PinnedTrust(*this);
    if (!host.empty())
        database->host = new std::string(host);
    return Platform::adoptGRef(G_TLS_DATABASE(database));
}

Platform::GRef<GSocketConnectable> addressIdentity(const std::string& host, uint16_t port) {
    auto address = Platform::adoptGRef(g_inet_address_new_from_string(host.c_str()));
    if (!address)
        return nullptr;
    return Platform::adoptGRef(G_SOCKET_CONNECTABLE(g_inet_socket_address_new(address.get(), port)));
}

PinnedSession PinnedTrust::sessionFor(const std::string& host, int64_t port) const {
    PinnedSession pinned;
    pinned.port = port;
    pinned.urlHost = host;
    // glib-networking (2.74) sends any host it is given as the TLS server
    // name, and libsoup gives it the address's host text. An IPv6 literal
    // there breaks RFC 6066 and GnuTLS servers end the handshake. So such a
    // host is requested under a stand-in name that is sent instead, the
    // connection goes to the address itself, the pin is checked against the
    // address, and the "Host" header still names the address.
    const bool literal6 = host.find(':') != std::string::npos;
    auto identity = literal6 ? addressIdentity(host, static_cast<uint16_t>(port)) : nullptr;
    auto database = tlsDatabase(identity ? host : std::string());
    // A new session has no cookie jar, cache or stored credentials of its own.
    pinned.session = Platform::adoptGRef(
        identity ? soup_session_new_with_options("tls-database", database.get(), "remote-connectable",
                                                 identity.get(), nullptr)
                 : soup_session_new_with_options("tls-database", database.get(), nullptr));
    if (identity) {
        pinned.urlHost = kStandInHost;
        pinned.hostHeader = "[" + host + "]:" + std::to_string(port);
    } else if (literal6) {
        pinned.urlHost = "[" + host + "]";
    }
    return pinned;
}

std::optional<std::string> PinnedTrust::pinOf(std::span<const uint8_t> der) {
    auto certificate = readElement(der, 0);
    if (!certificate || certificate->tag != 0x30)
        return std::nullopt;
    auto tbs = readElement(der, certificate->content);
    if (!tbs || tbs->tag != 0x30 || tbs->end > certificate->end)
        return std::nullopt;
    size_t p = tbs->content;
    int index = 0;
    bool first = true;
    while (p < tbs->end) {
        auto element = readElement(der, p);
        if (!element || element->end > tbs->end)
            return std::nullopt;
        // The explicit version [0] is optional; it is not counted.
        const bool skipped = first && element->tag == 0xA0;
        first = false;
        if (!skipped) {
            // serial, signature algorithm, issuer, validity, subject, then the key.
            if (index == 5) {
                if (element->tag != 0x30)
                    return std::nullopt;
                unsigned char digest[32];
                EVP_Digest(der.data() + element->start, element->end - element->start, digest, nullptr,
                           EVP_sha256(), nullptr);
                return base64url(digest, sizeof digest);
            }
            ++index;
        }
        p = element->end;
    }
    return std::nullopt;
}

std::optional<std::string> PinnedTrust::pinOf(GTlsCertificate* certificate) {
    auto der = derOf(certificate);
    return pinOf(std::span<const uint8_t>(der));
}

bool PinnedTrust::evaluate(const std::vector<std::vector<uint8_t>>& chain, const std::string& host) const {
    const std::vector<uint8_t>* anchorDer = nullptr;
    for (const auto& der : chain) {
        if (pinOf(std::span<const uint8_t>(der)) == pin) {
            anchorDer = &der;
            break;
        }
    }
    if (!anchorDer || chain.empty() || host.empty())
        return false;

    X509Ptr leaf = parse(chain.front());
    X509Ptr anchor = parse(*anchorDer);
    if (!leaf || !anchor)
        return false;
    Platform::X509StackPtr untrusted(sk_X509_new_null());
    for (size_t i = 1; i < chain.size(); ++i) {
        if (X509Ptr x = parse(chain[i]))
            sk_X509_push(untrusted.get(), x.release());
    }
    Platform::X509StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_add_cert(store.get(), anchor.get()) != 1)
        return false;
    Platform::X509StoreContextPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    // The pinned certificate may be an intermediate or the leaf itself: it ends the chain.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool isAddress = g_hostname_is_ip_address(host.c_str());
    const int hostSet = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                  : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (hostSet != 1)
        return false;
    return X509_verify_cert(context.get()) == 1;
}

} // namespace Fenwix
