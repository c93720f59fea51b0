#include "companion/Hub.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/MainContext.h"
#include "companion/HubConnection.h"

namespace Companion {

namespace Json = Platform::Json;

namespace {
constexpr const char* ConnectPath = "/connect";
constexpr const char* ViewPath = "/view";

// Texts agents receive as a result's "error".
constexpr const char* NoBrowser = "no browser ";
constexpr const char* BrowserLeft = "the browser disconnected before it answered";
constexpr const char* UnknownRequest = "the hub doesn't handle ";

std::string text(const Json::Value& frame, const char* key, std::string fallback = {}) {
    auto it = frame.find(key);
    return it != frame.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool flag(const Json::Value& frame, const char* key) {
    auto it = frame.find(key);
    return it != frame.end() && it->is_boolean() && it->get<bool>();
}

Json::Value member(const Json::Value& frame, const char* key) {
    auto it = frame.find(key);
    return it == frame.end() ? Json::Value() : *it;
}
} // namespace

struct Hub::Peer {
    Hub* hub = nullptr;
    bool isBrowser = false;
    Platform::GRef<SoupWebsocketConnection> connection;
    // A browser: its id once welcomed and its summary for viewers.
    std::string id;
    Json::Value summary;
    // A viewer: the browsers it subscribed to.
    std::set<std::string> subscriptions;
    Platform::SignalHandler message;
    Platform::SignalHandler closedHandler;

    void send(const Json::Value& frame) const {
        if (soup_websocket_connection_get_state(connection.get()) != SOUP_WEBSOCKET_STATE_OPEN)
            return;
        soup_websocket_connection_send_text(connection.get(),
                                            frame.dump(-1, ' ', false, Json::Value::error_handler_t::replace).c_str());
    }
};

std::string makeToken() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        std::abort(); // no randomness: a guessable token would be worse than no hub
    static const char* digits = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

Hub::Hub(std::string token) : m_token(std::move(token)) {}

Platform::Result<std::unique_ptr<Hub>> Hub::start(std::string token) {
    std::unique_ptr<Hub> hub(new Hub(std::move(token)));
    hub->m_server = Platform::adoptGRef(soup_server_new("server-header", "fenwix-standin", nullptr));
    for (const char* path : {ConnectPath, ViewPath}) {
        soup_server_add_handler(hub->m_server.get(), path, &Hub::onRequest, hub.get(), nullptr);
        soup_server_add_websocket_handler(hub->m_server.get(), path, nullptr, nullptr, &Hub::onWebSocket, hub.get(),
                                          nullptr);
    }
    Platform::GErrorOut error;
    if (!soup_server_listen_local(hub->m_server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out()))
        return error.toError();
    GSList* uris = soup_server_get_uris(hub->m_server.get());
    if (uris)
        hub->m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return hub;
}

Hub::~Hub() {
    for (const char* path : {ConnectPath, ViewPath})
        soup_server_remove_handler(m_server.get(), path);
    soup_server_disconnect(m_server.get());
    auto peers = std::move(m_peers);
    for (auto& [raw, peer] : peers) {
        peer->message.disconnect();
        peer->closedHandler.disconnect();
        if (soup_websocket_connection_get_state(peer->connection.get()) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(peer->connection.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
}

std::string Hub::url(const std::string& path) const { return "ws://127.0.0.1:" + std::to_string(m_port) + path; }

size_t Hub::browserCount() const {
    size_t count = 0;
    for (const auto& [raw, peer] : m_peers)
        count += peer->isBrowser && !peer->id.empty();
    return count;
}

// Runs before the WebSocket handshake: a status set here refuses the upgrade.
void Hub::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer data) {
    auto* hub = static_cast<Hub*>(data);
    if (std::string_view(path) != ConnectPath && std::string_view(path) != ViewPath) {
        soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    const char* given = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
    bool valid = given && std::strlen(given) == hub->m_token.size() &&
                 CRYPTO_memcmp(given, hub->m_token.data(), hub->m_token.size()) == 0;
    if (!valid)
        soup_server_message_set_status(message, SOUP_STATUS_UNAUTHORIZED, nullptr);
}

void Hub::onWebSocket(SoupServer*, SoupServerMessage*, const char* path, SoupWebsocketConnection* connection,
                      gpointer data) {
    static_cast<Hub*>(data)->accept(connection, std::string_view(path) == ConnectPath);
}

void Hub::accept(SoupWebsocketConnection* connection, bool isBrowser) {
    auto peer = std::make_shared<Peer>();
    peer->hub = this;
    peer->isBrowser = isBrowser;
    peer->connection = Platform::retainGRef(connection);
    soup_websocket_connection_set_max_incoming_payload_size(connection, MaxFrameSize);
    auto onMessage = +[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        if (type != SOUP_WEBSOCKET_DATA_TEXT)
            return;
        gsize size = 0;
        const char* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        auto frame = Json::Value::parse(raw, raw + size, nullptr, false);
        if (frame.is_discarded() || !frame.is_object() || !frame.contains("type") || !frame["type"].is_string())
            return;
        auto it = peer->hub->m_peers.find(peer);
        if (it != peer->hub->m_peers.end())
            peer->hub->received(it->second, frame);
    };
    auto onClosed = +[](SoupWebsocketConnection*, gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        peer->hub->closed(peer);
    };
    peer->message = Platform::SignalHandler(connection, g_signal_connect(connection, "message",
                                                                         G_CALLBACK(onMessage), peer.get()));
    peer->closedHandler =
        Platform::SignalHandler(connection, g_signal_connect(connection, "closed", G_CALLBACK(onClosed), peer.get()));
    m_peers.emplace(peer.get(), std::move(peer));
}

void Hub::received(const std::shared_ptr<Peer>& peer, const Json::Value& frame) {
    if (peer->isBrowser)
        fromBrowser(peer, frame);
    else
        fromViewer(peer, frame);
}

void Hub::fromBrowser(const std::shared_ptr<Peer>& browser, const Json::Value& frame) {
    std::string type = frame["type"].get<std::string>();
    if (browser->id.empty()) {
        // Nothing counts before the browser has introduced itself.
        if (type != "hello")
            return;
        browser->id = "browser-" + std::to_string(++m_nextBrowserNumber);
        Json::Value viewport = member(frame, "viewport");
        if (!viewport.is_object())
            viewport = {{"width", 0}, {"height", 0}};
        std::string engine = text(frame, "engine");
        browser->summary = {{"id", browser->id},
                            {"name", text(frame, "name", "Browser")},
                            {"device", text(frame, "device", "other")},
                            {"engine", engine.empty() ? "webkit" : engine},
                            {"headless", flag(frame, "headless")},
                            {"remote", flag(frame, "remote")},
                            {"url", ""},
                            {"title", ""},
                            {"loading", false},
                            {"viewport", viewport}};
        for (const char* key : {"platform", "app"}) {
            if (frame.contains(key) && frame[key].is_string())
                browser->summary[key] = frame[key];
        }
        browser->send({{"type", "welcome"}, {"id", browser->id}});
        broadcastBrowsers();
        return;
    }
    if (type == "result") {
        const Json::Value& id = member(frame, "id");
        if (!id.is_number_integer())
            return;
        auto it = m_pending.find(id.get<int64_t>());
        // A browser answers only the calls that were sent to it.
        if (it == m_pending.end() || it->second.browser != browser->id)
            return;
        PendingCall pending = std::move(it->second);
        m_pending.erase(it);
        auto viewer = pending.viewer.lock();
        if (!viewer)
            return;
        Json::Value reply = {{"type", "result"}, {"id", pending.viewerID}};
        if (frame.contains("error") && frame["error"].is_string())
            reply["error"] = frame["error"];
        else if (frame.contains("result") && !frame["result"].is_null())
            reply["result"] = frame["result"];
        viewer->send(reply);
    } else if (type == "page") {
        for (const char* key : {"url", "title", "loading"}) {
            if (frame.contains(key) && !frame[key].is_null())
                browser->summary[key] = frame[key];
        }
        forwardToSubscribers(*browser, frame);
    } else if (type == "viewport") {
        browser->summary["viewport"] = {{"width", member(frame, "width").is_number() ? frame["width"] : Json::Value(0)},
                                        {"height", member(frame, "height").is_number() ? frame["height"] : Json::Value(0)}};
        forwardToSubscribers(*browser, frame);
    } else if (type == "console" || type == "network") {
        forwardToSubscribers(*browser, frame);
    } else if (type == "screencast_frame") {
        forwardToSubscribers(*browser, frame);
        // Viewers never acknowledge; the hub does, so the browser keeps streaming.
        if (frame.contains("frameId"))
            browser->send({{"type", "screencast_ack"}, {"frameId", frame["frameId"]}});
    }
}

void Hub::fromViewer(const std::shared_ptr<Peer>& viewer, const Json::Value& frame) {
    std::string type = frame["type"].get<std::string>();
    Json::Value id = member(frame, "id");
    auto reply = [&](Json::Value result) {
        if (!id.is_null())
            viewer->send({{"type", "result"}, {"id", id}, {"result", std::move(result)}});
    };
    auto fail = [&](const std::string& error) {
        if (!id.is_null())
            viewer->send({{"type", "result"}, {"id", id}, {"error", error}});
    };
    std::string browserID = text(frame, "browser");

    if (type == "list") {
        reply({{"browsers", browserList()}});
    } else if (type == "subscribe") {
        auto target = browser(browserID);
        if (!target)
            return fail(NoBrowser + browserID);
        bool first = true;
        for (const auto& [raw, peer] : m_peers)
            first = first && !(!peer->isBrowser && peer->subscriptions.count(browserID));
        viewer->subscriptions.insert(browserID);
        if (first) {
            Json::Value options = member(frame, "screencast");
            setScreencast(*target, options.is_object() ? &options : nullptr);
        }
        reply(target->summary);
    } else if (type == "unsubscribe") {
        viewer->subscriptions.erase(browserID);
        bool last = true;
        for (const auto& [raw, peer] : m_peers)
            last = last && !(!peer->isBrowser && peer->subscriptions.count(browserID));
        if (auto target = browser(browserID); target && last)
            setScreencast(*target, nullptr);
        reply(Json::Value::object());
    } else if (type == "call") {
        auto target = browser(browserID);
        if (!target)
            return fail(NoBrowser + browserID);
        Json::Value params = member(frame, "params");
        if (!params.is_object())
            params = Json::Value::object();
        Json::Value agent = member(frame, "agent");
        callBrowser(*target, text(frame, "method"), std::move(params), PendingCall{viewer, id, browserID},
                    agent.is_object() ? &agent : nullptr);
    } else {
        fail(UnknownRequest + type);
    }
}

void Hub::callBrowser(Peer& target, const std::string& method, Json::Value params, PendingCall pending,
                      const Json::Value* agent) {
    int64_t callID = ++m_nextCallID;
    Json::Value call = {{"type", "call"}, {"id", callID}, {"method", method}, {"params", std::move(params)}};
    if (agent)
        call["agent"] = *agent;
    m_pending.emplace(callID, std::move(pending));
    target.send(call);
}

// The first subscriber starts the browser's screencast and the last one stops it.
void Hub::setScreencast(Peer& target, const Json::Value* options) {
    Json::Value params = Json::Value::object();
    if (options) {
        for (const char* key : {"maxWidth", "maxHeight", "quality", "everyNthFrame"}) {
            if (options->contains(key) && (*options)[key].is_number_integer())
                params[key] = (*options)[key];
        }
    }
    callBrowser(target, options ? "screencast_start" : "screencast_stop", std::move(params),
                PendingCall{{}, Json::Value(), target.id});
}

void Hub::closed(Peer* raw) {
    auto it = m_peers.find(raw);
    if (it == m_peers.end())
        return;
    std::shared_ptr<Peer> peer = std::move(it->second);
    m_peers.erase(it);
    if (peer->isBrowser && !peer->id.empty()) {
        // Calls that the browser took with it fail now rather than wait forever.
        std::vector<PendingCall> orphans;
        for (auto p = m_pending.begin(); p != m_pending.end();) {
            if (p->second.browser == peer->id) {
                orphans.push_back(std::move(p->second));
                p = m_pending.erase(p);
            } else {
                ++p;
            }
        }
        for (const auto& orphan : orphans) {
            if (auto viewer = orphan.viewer.lock(); viewer && !orphan.viewerID.is_null())
                viewer->send({{"type", "result"}, {"id", orphan.viewerID}, {"error", BrowserLeft}});
        }
        broadcastBrowsers();
    } else if (!peer->isBrowser) {
        for (auto p = m_pending.begin(); p != m_pending.end();) {
            if (p->second.viewer.lock() == peer)
                p = m_pending.erase(p);
            else
                ++p;
        }
        for (const auto& subscribed : peer->subscriptions) {
            bool last = true;
            for (const auto& [key, other] : m_peers)
                last = last && !(!other->isBrowser && other->subscriptions.count(subscribed));
            if (auto target = browser(subscribed); target && last)
                setScreencast(*target, nullptr);
        }
    }
    // Released after the "closed" emission that got us here has finished.
    Platform::postToMain([peer]() mutable { peer.reset(); });
}

std::shared_ptr<Hub::Peer> Hub::browser(const std::string& id) const {
    if (id.empty())
        return nullptr;
    for (const auto& [raw, peer] : m_peers) {
        if (peer->isBrowser && peer->id == id)
            return peer;
    }
    return nullptr;
}

Json::Value Hub::browserList() const {
    std::vector<std::pair<int64_t, Json::Value>> ordered;
    for (const auto& [raw, peer] : m_peers) {
        if (peer->isBrowser && !peer->id.empty())
            ordered.emplace_back(std::stoll(peer->id.substr(peer->id.find('-') + 1)), peer->summary);
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json::Value list = Json::Value::array();
    for (auto& [number, summary] : ordered)
        list.push_back(std::move(summary));
    return list;
}

void Hub::broadcastBrowsers() {
    Json::Value frame = {{"type", "browsers"}, {"browsers", browserList()}};
    for (const auto& [raw, peer] : m_peers) {
        if (!peer->isBrowser)
            peer->send(frame);
    }
}

void Hub::forwardToSubscribers(const Peer& source, Json::Value frame) {
    frame["browser"] = source.id;
    for (const auto& [raw, peer] : m_peers) {
        if (!peer->isBrowser && peer->subscriptions.count(source.id))
            peer->send(frame);
    }
}

} // namespace Companion
