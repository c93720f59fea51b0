#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Json.h"
#include "companion/DataFolder.h"

namespace Companion {

// Two tiny dev sites on 127.0.0.1, each on a port of its own, so a person has
// something to open and agents something to drive. Each serves only its one
// page and writes every request to the access log. Browsers reach them by
// name, "http://<name>.<tld>/", through the proxy of SitesProxy.h (or the
// paired API's); their loopback ports change at every start.
class DevSites {
  public:
    static Platform::Result<std::unique_ptr<DevSites>> start(DataFolder folder);
    ~DevSites();
    DevSites(const DevSites&) = delete;
    DevSites& operator=(const DevSites&) = delete;

    // The site objects that "sites --json" prints, with their addresses.
    Platform::Json::Value records() const;
    // The names of the sites, and the port on 127.0.0.1 of one of them.
    std::vector<std::string> names() const;
    std::optional<int> port(std::string_view name) const;
    // The port of the site whose host name is `host`: its name, a dot and the tld, in any case.
    std::optional<int> portForHost(std::string_view host) const;
    const DataFolder& folder() const { return m_folder; }

  private:
    struct Site {
        DevSites* owner = nullptr;
        std::string name;
        int port = 0;
        Platform::GRef<SoupServer> server;
    };
    explicit DevSites(DataFolder folder) : m_folder(std::move(folder)) {}
    static void onRequest(SoupServer*, SoupServerMessage*, const char*, GHashTable*, gpointer);
    void log(const std::string& site, SoupServerMessage* message, int status, size_t bytes);

    DataFolder m_folder;
    std::vector<std::unique_ptr<Site>> m_sites;
};

// Appends one line to the access log and gives the log's lines for a site (all when absent).
std::vector<std::string> accessLogLines(const DataFolder& folder, const std::optional<std::string>& site);

} // namespace Companion
