#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Json.h"
#include "TrellikProtocol/Frame.h"

namespace Companion {

// The stand-in's agent hub: a WebSocket server on 127.0.0.1 with "/connect"
// for browsers and "/view" for viewers and agents. Browsers say "hello" and
// are welcomed with an id; every viewer gets the list of browsers when it
// connects and again whenever a browser comes or goes; a viewer's "call" to
// a browser is forwarded under a hub id and its "result" returned under the
// viewer's own id; browser events reach the viewers subscribed to that
// browser. Every connection must carry the hub token as the query item
// "token". Runs on the main context.
class Hub {
  public:
    static Platform::Result<std::unique_ptr<Hub>> start(std::string token);
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    int port() const { return m_port; }
    const std::string& token() const { return m_token; }
    std::string url(const std::string& path) const;
    size_t browserCount() const;

    // Serves "/connect" and "/view" on `server` as well (the paired API's),
    // to connections whose "token" query item `admits` accepts. The server
    // must stop serving before the hub is gone.
    void serveAlsoOn(SoupServer* server, std::function<bool(std::string_view token)> admits);

  private:
    struct Peer;
    // One server's way in to the hub and how it checks the token.
    struct Door {
        Hub* hub = nullptr;
        std::function<bool(std::string_view)> admits;
    };
    struct PendingCall {
        std::weak_ptr<Peer> viewer; // absent for the hub's own calls
        std::optional<Trellik::CallID> viewerID;
        std::string browser;
    };

    explicit Hub(std::string token);
    static void onRequest(SoupServer*, SoupServerMessage*, const char*, GHashTable*, gpointer);
    static void onWebSocket(SoupServer*, SoupServerMessage*, const char* path, SoupWebsocketConnection*,
                            gpointer);

    void accept(SoupWebsocketConnection* connection, bool isBrowser);
    void received(const std::shared_ptr<Peer>& peer, const Trellik::Frame& frame);
    void fromBrowser(const std::shared_ptr<Peer>& browser, const Trellik::Frame& frame);
    void fromViewer(const std::shared_ptr<Peer>& viewer, const Trellik::Frame& frame);
    void closed(Peer* peer);

    std::shared_ptr<Peer> browser(const std::string& id) const;
    std::vector<Trellik::BrowserSummary> browserList() const;
    void broadcastBrowsers();
    void forwardToSubscribers(const Peer& browser, Trellik::Frame frame);
    void callBrowser(Peer& browser, const std::string& method, Trellik::JSONValue params, PendingCall pending,
                     std::optional<Trellik::AgentInfo> agent = std::nullopt);
    bool hasSubscribers(const std::string& browser) const;
    void setScreencast(Peer& browser, const std::optional<Trellik::ScreencastOptions>& options, bool on);

    std::string m_token;
    int m_port = 0;
    int64_t m_nextCallID = 0;
    int64_t m_nextBrowserNumber = 0;
    std::map<Peer*, std::shared_ptr<Peer>> m_peers;
    std::map<int64_t, PendingCall> m_pending;
    std::vector<std::unique_ptr<Door>> m_doors;
    Platform::GRef<SoupServer> m_server;
};

// A fresh random hub token (256 bits, hex).
std::string makeToken();

} // namespace Companion
