#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Json.h"
#include "Platform/Task.h"
#include "companion/CertificateAuthority.h"
#include "companion/DataFolder.h"

namespace Companion {

class BonjourAdvertisement;
class DevSites;
class Hub;

// What the paired API is started with.
struct PairedApiOptions {
    // The one-time code a browser must present to "/pair" (never a built-in
    // value: the person running the companion chooses or is shown it).
    std::string pairingCode;
    // The Mac's name, as paired browsers show it.
    std::string name = "Fenwix Stand-in";
    // The port on 127.0.0.1 and ::1; 0 lets the system pick one free on both.
    uint16_t port = 0;
    // Whether to listen on ::1 too (a Mac reachable over IPv4 only without it).
    bool ipv6 = true;
    // Whether to advertise "_fenwix-browser._tcp" through Avahi.
    bool advertise = true;
};

// The companion's HTTPS API for browsers paired over the network, on the
// loopback addresses, with a certificate its own authority issued:
//   POST "/pair"  {"code","name","kind"} -> {"token","deviceId","name"} (the code works once)
//   GET  "/info", "/sites", "/log"       with "Authorization: Bearer <token>", else 401
//   "/connect", "/view"                  the agent hub, with the pairing token as "token"
// and, on the same port, an HTTP proxy for the dev sites (CONNECT, or a
// request in absolute form) with the credential "device" and the pairing
// token, which is how a browser's TLS relay reaches them. Runs on the main
// context. Tokens are kept only as SHA-256 digests.
class PairedApi {
  public:
    static Platform::Result<std::unique_ptr<PairedApi>>
    start(DataFolder folder, Hub& hub, const DevSites& sites, PairedApiOptions options);
    ~PairedApi();
    PairedApi(const PairedApi&) = delete;
    PairedApi& operator=(const PairedApi&) = delete;

    uint16_t port() const { return m_port; }
    // The pin of the API's authority (SHA-256 of its SubjectPublicKeyInfo, base64url).
    std::string pin() const { return m_authority.pin(); }
    const std::string& deviceId() const { return m_deviceId; }
    // The pairing link a browser opens: fenwix-browser://pair?v=1&h=127.0.0.1,::1&p=…&c=…&f=…&n=…
    std::string pairingLink() const;
    // Replaces the pairing code (a fresh one-time code).
    void setPairingCode(std::string code);
    size_t pairedBrowsers() const { return m_tokenDigests.size(); }
    // How many pairing requests came with a wrong code.
    int wrongCodes() const { return m_wrongCodes; }
    // How many "/info" requests were answered.
    int infoAnswers() const { return m_infoAnswers; }

    struct Connection;

  private:
    PairedApi(DataFolder folder, Hub& hub, const DevSites& sites, PairedApiOptions options);
    Platform::Result<void> listen();
    void loadPairings();
    Platform::Result<void> savePairings() const;

    static void onIncoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);
    static void onRequest(SoupServer*, SoupServerMessage*, const char* path, GHashTable* query,
                          gpointer self);
    void pair(SoupServerMessage* message);
    void info(SoupServerMessage* message, const std::string& token);
    void sites(SoupServerMessage* message);
    void log(SoupServerMessage* message, GHashTable* query);

  public:
    // For the proxy side (PairedProxy.cpp) and the hub door.
    bool admits(std::string_view token) const;
    // The dev site's port on 127.0.0.1 for a proxy target host, or nothing.
    std::optional<int> sitePort(std::string_view host) const;
    void handOver(Platform::GRef<GIOStream> stream, std::string received,
                  Platform::GRef<GSocketAddress> local, Platform::GRef<GSocketAddress> remote);

  private:
    DataFolder m_folder;
    Hub& m_hub;
    const DevSites& m_sites;
    PairedApiOptions m_options;
    CertificateAuthority m_authority;
    Platform::GRef<GTlsCertificate> m_certificate;
    std::string m_deviceId;
    std::vector<std::string> m_tokenDigests; // hex SHA-256 of each issued token
    int m_wrongCodes = 0;
    int m_infoAnswers = 0;
    bool m_codeUsed = false;
    uint16_t m_port = 0;
    Platform::GRef<SoupServer> m_server;
    Platform::GRef<GSocketService> m_service;
    std::unique_ptr<BonjourAdvertisement> m_advertisement;
    // Cancels the connections still being served when the API stops.
    Platform::CancellationToken m_stop;
    Platform::Lifetime m_lifetime;
};

} // namespace Companion
