#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Platform/GLibPtr.h"

namespace TestSupport {

// An HTTPS server on loopback for the paired-Mac tests: it presents a
// certificate chain minted by the test and answers with the routes the test
// gives, as the companion's API would.
class HttpsTestServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string query; // raw
        std::string body;
        std::map<std::string, std::string> headers;
    };
    struct Response {
        unsigned status = 200;
        std::string body;
        std::string contentType = "application/json";
    };
    using Handler = std::function<Response(const Request&)>;

    // `pem` holds the certificate chain and the private key.
    explicit HttpsTestServer(const std::string& pem);
    ~HttpsTestServer();

    // Listens on `address` ("127.0.0.1" or "::1") at `port` (0 picks one);
    // returns the port, or 0 when it cannot.
    uint16_t listen(const std::string& address, uint16_t port = 0);
    void route(const std::string& path, Handler handler);
    const std::vector<Request>& requests() const { return m_requests; }

private:
    static void onRequest(SoupServer*, SoupServerMessage*, const char* path, GHashTable*, gpointer self);

    Platform::GRef<SoupServer> m_server;
    std::map<std::string, Handler> m_routes;
    std::vector<Request> m_requests;
};

// A TCP listener on loopback that accepts connections and never says a word.
class SilentListener {
public:
    SilentListener(const std::string& address, uint16_t port = 0);
    ~SilentListener();
    uint16_t port() const { return m_port; }
    size_t accepted() const { return m_connections.size(); }

private:
    Platform::GRef<GSocketService> m_service;
    std::vector<Platform::GRef<GSocketConnection>> m_connections;
    uint16_t m_port = 0;
};

// Listens on 127.0.0.1 and ::1 at one port, as a Mac answers at one port on
// all its addresses: `first` on the IPv4 address, then `second` (called with
// the port) on the IPv6 one; retries with another port when it is taken.
uint16_t listenOnBothLoopbacks(const std::function<uint16_t()>& first,
                               const std::function<bool(uint16_t)>& second);

} // namespace TestSupport
