#include "companion/Hub.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/MainContext.h"
#include "TrellikProtocol/BrowserMethod.h"
#include "TrellikProtocol/FrameType.h"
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
constexpr const char* CallTooLarge = "the call is larger than 64 MB, the most one message can carry";
constexpr const char* ResultTooLarge = "the result is larger than 64 MB, the most one message can carry";
constexpr const char* Unreadable = "the hub can't read that frame: ";

// The id of a frame that does not decode as a whole, when it has a usable one,
// so that its sender still gets an answer. A lone surrogate escape makes the
// JSON itself unreadable; read for its id only, the text is parsed with such
// escapes replaced.
std::optional<Trellik::CallID> idOfUnreadable(std::string_view text) {
    auto json = Json::Value::parse(text, nullptr, false);
    if (json.is_discarded()) {
        std::string mended(text);
        for (size_t at = mended.find("\\u"); at != std::string::npos; at = mended.find("\\u", at + 2)) {
            if (at + 6 <= mended.size() && (mended[at + 2] == 'd' || mended[at + 2] == 'D') &&
                std::string_view("89abcdefABCDEF").find(mended[at + 3]) != std::string_view::npos)
                mended.replace(at, 6, "\\ufffd");
        }
        json = Json::Value::parse(mended, nullptr, false);
    }
    if (!json.is_object() || !json.contains("id"))
        return std::nullopt;
    auto id = Json::decode<Trellik::CallID>(json["id"]);
    if (!id)
        return std::nullopt;
    return std::move(id).value();
}
} // namespace

using Trellik::Frame;

struct Hub::Peer {
    Hub* hub = nullptr;
    bool isBrowser = false;
    Platform::GRef<SoupWebsocketConnection> connection;
    // A browser: its id once welcomed and its summary for viewers.
    std::string id;
    Trellik::BrowserSummary summary;
    int64_t number = 0;
    // A viewer: the browsers it subscribed to.
    std::set<std::string> subscriptions;
    Platform::SignalHandler message;
    Platform::SignalHandler closedHandler;

    // False when the frame is larger than the peer takes: sent, it would
    // close the peer's socket and everything else on it.
    bool send(const Frame& frame) const {
        if (soup_websocket_connection_get_state(connection.get()) != SOUP_WEBSOCKET_STATE_OPEN)
            return true;
        // A frame that cannot be written (a non-finite number) is dropped, as the browser drops one.
        auto text = Trellik::FrameCoder::encode(frame);
        if (!text)
            return true;
        if (text->size() > MaxFrameSize)
            return false;
        soup_websocket_connection_send_text(connection.get(), text->c_str());
        return true;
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
    Hub* raw = hub.get();
    hub->serveAlsoOn(hub->m_server.get(), [raw](std::string_view given) {
        return given.size() == raw->m_token.size() &&
               CRYPTO_memcmp(given.data(), raw->m_token.data(), raw->m_token.size()) == 0;
    });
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

std::string Hub::url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(m_port) + path;
}

size_t Hub::browserCount() const {
    size_t count = 0;
    for (const auto& [raw, peer] : m_peers)
        count += peer->isBrowser && !peer->id.empty();
    return count;
}

void Hub::serveAlsoOn(SoupServer* server, std::function<bool(std::string_view)> admits) {
    // No compression: libsoup checks the size limit on a message as it comes
    // over the wire, so a compressed one could inflate past it unchecked.
    soup_server_remove_websocket_extension(server, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
    auto door = std::make_unique<Door>(Door{this, std::move(admits)});
    for (const char* path : {ConnectPath, ViewPath}) {
        soup_server_add_handler(server, path, &Hub::onRequest, door.get(), nullptr);
        soup_server_add_websocket_handler(server, path, nullptr, nullptr, &Hub::onWebSocket, door.get(),
                                          nullptr);
    }
    m_doors.push_back(std::move(door));
}

// Runs before the WebSocket handshake: a status set here refuses the upgrade.
void Hub::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                    gpointer data) {
    auto* door = static_cast<Door*>(data);
    if (std::string_view(path) != ConnectPath && std::string_view(path) != ViewPath) {
        soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    const char* given = query ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
    if (!given || !door->admits(given))
        soup_server_message_set_status(message, SOUP_STATUS_UNAUTHORIZED, nullptr);
}

void Hub::onWebSocket(SoupServer*, SoupServerMessage*, const char* path, SoupWebsocketConnection* connection,
                      gpointer data) {
    static_cast<Door*>(data)->hub->accept(connection, std::string_view(path) == ConnectPath);
}

void Hub::accept(SoupWebsocketConnection* connection, bool isBrowser) {
    auto peer = std::make_shared<Peer>();
    peer->hub = this;
    peer->isBrowser = isBrowser;
    peer->connection = Platform::retainGRef(connection);
    // An agent's call up to twice the limit is still read, so that it can be
    // answered with an error rather than the agent's socket closed under it.
    soup_websocket_connection_set_max_incoming_payload_size(connection,
                                                            isBrowser ? MaxFrameSize : 2 * MaxFrameSize);
    auto onMessage = +[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        if (type != SOUP_WEBSOCKET_DATA_TEXT)
            return;
        gsize size = 0;
        const char* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string_view text(raw ? raw : "", size);
        auto frame = Trellik::FrameCoder::decode(text);
        if (!frame) {
            // An agent's frame with a usable id is answered, as any other bad call is.
            if (auto id = peer->isBrowser ? std::nullopt : idOfUnreadable(text))
                peer->send(Frame::resultFrame(*id, Unreadable + frame.error().message));
            return;
        }
        auto it = peer->hub->m_peers.find(peer);
        if (it != peer->hub->m_peers.end())
            peer->hub->received(it->second, frame.value());
    };
    auto onClosed = +[](SoupWebsocketConnection*, gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        peer->hub->closed(peer);
    };
    peer->message = Platform::SignalHandler(
        connection, g_signal_connect(connection, "message", G_CALLBACK(onMessage), peer.get()));
    peer->closedHandler = Platform::SignalHandler(
        connection, g_signal_connect(connection, "closed", G_CALLBACK(onClosed), peer.get()));
    // Viewers that only listen never ask for the list: they learn it from
    // this greeting and from every later change.
    if (!isBrowser)
        peer->send(Frame::browsersFrame(browserList()));
    m_peers.emplace(peer.get(), std::move(peer));
}

void Hub::received(const std::shared_ptr<Peer>& peer, const Frame& frame) {
    if (peer->isBrowser)
        fromBrowser(peer, frame);
    else
        fromViewer(peer, frame);
}

void Hub::fromBrowser(const std::shared_ptr<Peer>& browser, const Frame& frame) {
    const std::string& type = frame.type;
    if (browser->id.empty()) {
        // Nothing counts before the browser has introduced itself.
        auto identity = frame.identity();
        if (!identity)
            return;
        browser->number = ++m_nextBrowserNumber;
        browser->id = "browser-" + std::to_string(browser->number);
        browser->summary = Trellik::BrowserSummary::fromIdentity(browser->id, *identity, "", "", false);
        browser->send(Frame::welcome(browser->id));
        broadcastBrowsers();
        return;
    }
    if (type == Trellik::FrameType::Result) {
        auto callID = frame.id ? frame.id->intValue() : std::nullopt;
        if (!callID)
            return;
        auto it = m_pending.find(*callID);
        // A browser answers only the calls that were sent to it.
        if (it == m_pending.end() || it->second.browser != browser->id)
            return;
        PendingCall pending = std::move(it->second);
        m_pending.erase(it);
        auto viewer = pending.viewer.lock();
        if (!viewer || !pending.viewerID)
            return;
        Frame reply{std::string(Trellik::FrameType::Result)};
        reply.id = pending.viewerID;
        if (frame.error)
            reply.error = frame.error;
        else
            reply.result = frame.result;
        if (!viewer->send(reply))
            viewer->send(Frame::resultFrame(*pending.viewerID, ResultTooLarge));
    } else if (type == Trellik::FrameType::Page) {
        if (frame.url)
            browser->summary.url = *frame.url;
        if (frame.title)
            browser->summary.title = *frame.title;
        if (frame.loading)
            browser->summary.loading = *frame.loading;
        forwardToSubscribers(*browser, frame);
    } else if (type == Trellik::FrameType::Viewport) {
        browser->summary.viewport = Trellik::Viewport{frame.width.value_or(0), frame.height.value_or(0)};
        forwardToSubscribers(*browser, frame);
    } else if (type == Trellik::FrameType::Console || type == Trellik::FrameType::Network ||
               type == Trellik::FrameType::Tabs) {
        forwardToSubscribers(*browser, frame);
    } else if (type == Trellik::FrameType::ScreencastFrame) {
        forwardToSubscribers(*browser, frame);
        // Viewers never acknowledge; the hub does, so the browser keeps streaming.
        if (frame.frameId)
            browser->send(Frame::screencastAck(*frame.frameId));
    }
}

void Hub::fromViewer(const std::shared_ptr<Peer>& viewer, const Frame& frame) {
    const std::string& type = frame.type;
    auto reply = [&](Trellik::JSONValue result) {
        if (frame.id)
            viewer->send(Frame::resultFrame(*frame.id, std::move(result)));
    };
    auto fail = [&](const std::string& error) {
        if (frame.id)
            viewer->send(Frame::resultFrame(*frame.id, error));
    };
    std::string browserID = frame.browser.value_or("");

    if (type == Trellik::FrameType::List) {
        Trellik::JSONValue::Array list;
        for (const auto& summary : browserList())
            list.push_back(Trellik::JSONValue::fromJson(Json::encode(summary).value()));
        reply(Trellik::JSONValue::Object{{"browsers", std::move(list)}});
    } else if (type == Trellik::FrameType::Subscribe) {
        auto target = browser(browserID);
        if (!target)
            return fail(NoBrowser + browserID);
        bool first = !hasSubscribers(browserID);
        viewer->subscriptions.insert(browserID);
        if (first)
            setScreencast(*target, frame.screencast, true);
        reply(Trellik::JSONValue::fromJson(Json::encode(target->summary).value()));
    } else if (type == Trellik::FrameType::Unsubscribe) {
        viewer->subscriptions.erase(browserID);
        if (auto target = browser(browserID); target && !hasSubscribers(browserID))
            setScreencast(*target, std::nullopt, false);
        reply(Trellik::JSONValue::Object{});
    } else if (type == Trellik::FrameType::Call) {
        auto target = browser(browserID);
        if (!target)
            return fail(NoBrowser + browserID);
        Trellik::JSONValue params =
            frame.params && frame.params->objectValue() ? *frame.params : Trellik::JSONValue::Object{};
        callBrowser(*target, frame.method.value_or(""), std::move(params),
                    PendingCall{viewer, frame.id, browserID}, frame.agent);
    } else {
        fail(UnknownRequest + type);
    }
}

void Hub::callBrowser(Peer& target, const std::string& method, Trellik::JSONValue params, PendingCall pending,
                      std::optional<Trellik::AgentInfo> agent) {
    int64_t callID = ++m_nextCallID;
    Frame call = Frame::call(callID, method, std::move(params));
    call.agent = std::move(agent);
    if (!target.send(call)) {
        if (auto viewer = pending.viewer.lock(); viewer && pending.viewerID)
            viewer->send(Frame::resultFrame(*pending.viewerID, CallTooLarge));
        return;
    }
    m_pending.emplace(callID, std::move(pending));
}

bool Hub::hasSubscribers(const std::string& browser) const {
    for (const auto& [raw, peer] : m_peers) {
        if (!peer->isBrowser && peer->subscriptions.count(browser))
            return true;
    }
    return false;
}

// The first subscriber starts the browser's screencast and the last one stops it.
void Hub::setScreencast(Peer& target, const std::optional<Trellik::ScreencastOptions>& options, bool on) {
    Trellik::JSONValue::Object params = on && options ? options->params() : Trellik::JSONValue::Object{};
    callBrowser(target,
                std::string(Trellik::methodName(on ? Trellik::BrowserMethod::ScreencastStart
                                                   : Trellik::BrowserMethod::ScreencastStop)),
                std::move(params), PendingCall{{}, std::nullopt, target.id});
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
            if (auto viewer = orphan.viewer.lock(); viewer && orphan.viewerID)
                viewer->send(Frame::resultFrame(*orphan.viewerID, BrowserLeft));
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
            if (auto target = browser(subscribed); target && !hasSubscribers(subscribed))
                setScreencast(*target, std::nullopt, false);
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

std::vector<Trellik::BrowserSummary> Hub::browserList() const {
    std::vector<const Peer*> browsers;
    for (const auto& [raw, peer] : m_peers) {
        if (peer->isBrowser && !peer->id.empty())
            browsers.push_back(peer.get());
    }
    std::sort(browsers.begin(), browsers.end(),
              [](const Peer* a, const Peer* b) { return a->number < b->number; });
    std::vector<Trellik::BrowserSummary> list;
    for (const Peer* peer : browsers)
        list.push_back(peer->summary);
    return list;
}

void Hub::broadcastBrowsers() {
    Frame frame = Frame::browsersFrame(browserList());
    for (const auto& [raw, peer] : m_peers) {
        if (!peer->isBrowser)
            peer->send(frame);
    }
}

void Hub::forwardToSubscribers(const Peer& source, Frame frame) {
    frame.browser = source.id;
    for (const auto& [raw, peer] : m_peers) {
        if (!peer->isBrowser && peer->subscriptions.count(source.id))
            peer->send(frame);
    }
}

} // namespace Companion
