#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Support/TestCertificates.h"

typedef struct _GMainContext GMainContext;
typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace TestSupport {

// A real HTTP(S) and WebSocket server on 127.0.0.1, on a port the system
// chooses, for tests of everything that talks to a server.
//
//   LoopbackServer server;                       // or LoopbackServer({.https = true, .ownThread = true})
//   server.addHttpRoute("/info", [](const HttpRequest& r) { return HttpResponse{200, {}, "{}"}; });
//   server.addHttpRoute("app.test/", ...);        // only for requests to host app.test
//   server.addWebSocketRoute("/connect", {.onMessage = [](ServerSocket& s, const WebSocketMessage& m) {
//       s.sendText(m.data); }});
//   connect to server.webSocketUrl("/connect"), then look at server.sockets().
//
// Routes match on the request's host and path. A route is "/path" (any host)
// or "host/path" (that host only); a route ending in "*" matches every path
// that starts with what comes before the "*". The first matching route of
// those added answers; no route answers 404. Because the host comes from the
// request URI, the server also works as the HTTP proxy of a web view: a
// request "GET http://app.test/ HTTP/1.1" goes to route "app.test/" (CONNECT
// is not supported).
//
//   server.serve("/page", "<title>A</title>", "text/html");
//   server.addSoupRoute("/hang", [](SoupServerMessage* m) { soup_server_message_pause(m); });
//
// Handlers run on the server's context: the main context, or with `ownThread`
// a thread of the server's own, so that a test may block the main thread in a
// synchronous call. Routes may be added at any time, from any thread.
class LoopbackServer;

struct HttpRequest {
    std::string method;
    std::string host; // without the port
    std::string path;
    std::string query; // as sent, without "?"; empty when there is none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive), or nothing.
    std::optional<std::string> header(const std::string& name) const;
};

struct HttpResponse {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // An answer of `contentType`, as an API gives one.
    static HttpResponse of(unsigned status, std::string body,
                           const std::string& contentType = "application/json") {
        return {status, {{"Content-Type", contentType}}, std::move(body)};
    }
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
// A handler that answers the libsoup message itself, for what an HttpResponse
// cannot say: an answer that never comes (soup_server_message_pause), a body
// shorter than its Content-Length, headers set through libsoup's own calls.
using SoupHandler = std::function<void(SoupServerMessage*)>;

struct WebSocketMessage {
    bool isText = true;
    std::string data;
    friend bool operator==(const WebSocketMessage&, const WebSocketMessage&) = default;
};

// One accepted WebSocket connection, seen from the server. Its actions may be
// called from any thread; they run on the server's context in call order.
// What it records may also be read from any thread.
class ServerSocket : public std::enable_shared_from_this<ServerSocket> {
  public:
    void sendText(std::string text);
    void sendBinary(std::string bytes);
    void close(unsigned short code = 1000);
    // Stops taking in what the client sends: no message is delivered and no
    // ping answered (the socket goes quiet as a hung peer does) until
    // resumeReading(), which delivers what came meanwhile.
    void pauseReading();
    void resumeReading();

    const HttpRequest& handshake() const { return m_handshake; } // the upgrade request
    std::vector<WebSocketMessage> received() const;
    int pingsReceived() const;
    bool isClosed() const;
    // The code of the client's close frame, once one came.
    std::optional<int> closeCode() const;

    struct Io;
    ~ServerSocket();

  private:
    friend class LoopbackServer;
    ServerSocket(GMainContext* context, HttpRequest handshake);
    void run(std::function<void(Io&)> action);

    GMainContext* m_context; // the server's; actions after the server stopped do nothing
    HttpRequest m_handshake;
    mutable std::mutex m_mutex;
    std::vector<WebSocketMessage> m_received;
    int m_pings = 0;
    bool m_closed = false;
    bool m_stopped = false;
    std::optional<int> m_closeCode;
    std::unique_ptr<Io> m_io; // used on the server's context only
};

struct WebSocketHandler {
    std::function<void(ServerSocket&)> onOpen;
    std::function<void(ServerSocket&, const WebSocketMessage&)> onMessage;
};

struct LoopbackServerOptions {
    bool https = false;
    bool ownThread = false;
    // Host names the HTTPS certificate names besides 127.0.0.1, ::1 and localhost.
    std::vector<std::string> certificateHosts;
    // The chain and key to present instead of minted ones (PEM: the leaf,
    // the rest of the chain, then the key); certificates() is then empty.
    std::string certificatePem;
    // The addresses it listens on, all at one port, as a Mac answers at one
    // port on all its addresses; it picks another port when one is taken.
    std::vector<std::string> addresses = {"127.0.0.1"};
};

class LoopbackServer {
  public:
    explicit LoopbackServer(LoopbackServerOptions options = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void addHttpRoute(std::string route, HttpHandler handler);
    void addSoupRoute(std::string route, SoupHandler handler);
    void addWebSocketRoute(std::string route, WebSocketHandler handler);
    // A route that answers `body` with status 200 and `contentType` (no such header when empty).
    void serve(std::string route, std::string body, const std::string& contentType);

    uint16_t port() const { return m_port; }
    bool isHttps() const { return m_options.https; }
    // "http://<first address>:<port>" + path (https when the server is).
    std::string url(const std::string& path = "/") const;
    // "ws://<first address>:<port>" + path (wss when the server is).
    std::string webSocketUrl(const std::string& path) const;

    // The test CA and the server certificate (HTTPS servers only).
    const TestCertificates& certificates() const { return m_certificates; }

    // Every HTTP request that came so far (WebSocket handshakes too), oldest first.
    std::vector<HttpRequest> requests() const;
    // The libsoup server, for what routes do not cover (an auth domain); use
    // it on the server's context only.
    SoupServer* soupServer() const;

    // Every WebSocket connection accepted so far, oldest first.
    std::vector<std::shared_ptr<ServerSocket>> sockets() const;
    // Runs `fn` on the server's context and returns when it has run.
    void invoke(const std::function<void()>& fn);

    struct Impl;

  private:
    void start();
    void stop();

    LoopbackServerOptions m_options;
    TestCertificates m_certificates;
    uint16_t m_port = 0;
    std::unique_ptr<Impl> m_impl;
};

} // namespace TestSupport
