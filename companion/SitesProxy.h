#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"
#include "companion/CertificateAuthority.h"
#include "companion/DataFolder.h"

namespace Companion {

class DevSites;

// The dev sites under their own names on this computer, where no resolver
// knows the private domain: an HTTP proxy on 127.0.0.1 that a browser uses
// for that domain alone (the info's "devSitesProxy"). It answers
// "http://<name>.<tld>/" in absolute form or through CONNECT to port 80, and
// HTTPS through CONNECT to port 443 with a certificate for the site that the
// dev sites' authority (Config/devsites/CA) signs. It keeps its port in the
// data folder and takes it again at the next start while it is free, so a
// browser that remembers the address finds it after a restart. Anything that
// is not a dev site is refused: it is no way to other hosts. Main context.
class SitesProxy {
  public:
    static Platform::Result<std::unique_ptr<SitesProxy>> start(DataFolder folder, const DevSites& sites);
    ~SitesProxy();
    SitesProxy(const SitesProxy&) = delete;
    SitesProxy& operator=(const SitesProxy&) = delete;

    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string url() const;
    const CertificateAuthority& authority() const { return m_authority; }

  private:
    SitesProxy(DataFolder folder, const DevSites& sites) : m_folder(std::move(folder)), m_sites(sites) {}
    Platform::Result<void> listen();
    Platform::GRef<GTlsCertificate> certificate(const std::string& host);
    static void onIncoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);
    static Platform::Task<void> serve(std::weak_ptr<char> alive, SitesProxy* proxy,
                                      Platform::GRef<GSocketConnection> connection,
                                      Platform::CancellationToken stop);

    DataFolder m_folder;
    const DevSites& m_sites;
    CertificateAuthority m_authority;
    std::map<std::string, Platform::GRef<GTlsCertificate>> m_certificates; // by lower-case host
    uint16_t m_port = 0;
    Platform::GRef<GSocketService> m_service;
    Platform::CancellationToken m_stop;
    Platform::Lifetime m_lifetime;
};

} // namespace Companion
