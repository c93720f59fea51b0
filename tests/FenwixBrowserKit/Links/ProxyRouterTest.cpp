// The router that gives a data store a proxy for some domains alone: those
// domains' requests go to the other proxy with its credential, every other
// request straight to its host, and nothing without the router's credential.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <mutex>

#include "FenwixBrowserKit/Links/ProxyRouter.h"
#include "Platform/GLibPtr.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"

using namespace std::chrono_literals;
using Fenwix::ProxyRouter;
using TestSupport::HttpRequest;
using TestSupport::HttpResponse;
using TestSupport::LoopbackServer;

namespace {

TEST(ProxyRouterRules, HostsUnderTheDomains) {
    struct Case {
        const char* host;
        std::vector<std::string> domains;
        bool routed;
    };
    const Case cases[] = {
        {"app.test", {"test"}, true},
        {"API.App.Test.", {"test"}, true},
        {"test", {"test"}, true},
        {"apptest", {"test"}, false},
        {"app.test.example", {"test"}, false},
        {"shop.acme", {"test", ".Acme."}, true},
        {"127.0.0.1", {"test"}, false},
        {"[::1]", {"test"}, false},
        {"app.test", {"", "."}, false},
        {"", {"test"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(Fenwix::hostUnderDomains(c.host, c.domains), c.routed);
    }
}

TEST(ProxyRouterRules, UpstreamFromAProxyAddress) {
    auto upstream = ProxyRouter::upstreamFromURL("http://device:a%2Fb%3Ac@127.0.0.1:4100");
    ASSERT_TRUE(upstream);
    EXPECT_EQ(*upstream, (ProxyRouter::Upstream{"127.0.0.1", 4100, "device", "a/b:c"}));
    EXPECT_FALSE(ProxyRouter::upstreamFromURL("socks5://u:p@127.0.0.1:1080"));
    EXPECT_FALSE(ProxyRouter::upstreamFromURL("http://127.0.0.1"));
}

struct Seen {
    std::mutex lock;
    std::vector<HttpRequest> requests;
    void add(const HttpRequest& r) {
        std::lock_guard guard(lock);
        requests.push_back(r);
    }
    std::vector<HttpRequest> all() {
        std::lock_guard guard(lock);
        return requests;
    }
};

struct Answer {
    unsigned status = 0;
    std::string body;
};

// One GET through the router with libsoup, answering its 407 with `password`.
Answer get(const ProxyRouter& router, const std::string& url, const std::string& password) {
    auto resolver = Platform::adoptGRef(
        g_simple_proxy_resolver_new(("http://127.0.0.1:" + std::to_string(router.port())).c_str(), nullptr));
    auto session =
        Platform::adoptGRef(soup_session_new_with_options("proxy-resolver", resolver.get(), nullptr));
    auto message = Platform::adoptGRef(soup_message_new("GET", url.c_str()));
    g_signal_connect(message.get(), "authenticate",
                     G_CALLBACK(+[](SoupMessage*, SoupAuth* auth, gboolean retrying, gpointer data) {
                         if (!retrying)
                             soup_auth_authenticate(auth, "fenwix", static_cast<std::string*>(data)->c_str());
                         return FALSE;
                     }),
                     const_cast<std::string*>(&password));
    Platform::GErrorOut error;
    auto body =
        Platform::adoptGRef(soup_session_send_and_read(session.get(), message.get(), nullptr, error.out()));
    Answer answer{soup_message_get_status(message.get()), {}};
    if (body) {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
        answer.body.assign(data ? data : "", size);
    }
    return answer;
}

// Opens a WebSocket through the router with libsoup, as a page's socket goes
// through the engine's network process, sends "ping" and answers the echo
// (empty when the socket did not open or nothing came back).
std::string echoThrough(const ProxyRouter& router, const std::string& url, const std::string& password) {
    auto resolver = Platform::adoptGRef(
        g_simple_proxy_resolver_new(("http://127.0.0.1:" + std::to_string(router.port())).c_str(), nullptr));
    auto session =
        Platform::adoptGRef(soup_session_new_with_options("proxy-resolver", resolver.get(), nullptr));
    auto message = Platform::adoptGRef(soup_message_new("GET", url.c_str()));
    g_signal_connect(message.get(), "authenticate",
                     G_CALLBACK(+[](SoupMessage*, SoupAuth* auth, gboolean retrying, gpointer data) {
                         if (!retrying)
                             soup_auth_authenticate(auth, "fenwix", static_cast<std::string*>(data)->c_str());
                         return FALSE;
                     }),
                     const_cast<std::string*>(&password));
    struct State {
        Platform::GRef<SoupWebsocketConnection> connection;
        bool done = false;
        std::string echo;
    } state;
    soup_session_websocket_connect_async(
        session.get(), message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            s->connection = Platform::adoptGRef(
                soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr));
            s->done = true;
        },
        &state);
    TestSupport::runUntil([&] { return state.done; }, 20s, "the WebSocket handshake");
    if (!state.connection)
        return "";
    g_signal_connect(state.connection.get(), "message",
                     G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
                         gsize size = 0;
                         const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                         static_cast<State*>(data)->echo.assign(text ? text : "", size);
                     }),
                     &state);
    soup_websocket_connection_send_text(state.connection.get(), "ping");
    TestSupport::runUntil([&] { return !state.echo.empty(); }, 20s, "the echo");
    g_signal_handlers_disconnect_by_data(state.connection.get(), &state);
    soup_websocket_connection_close(state.connection.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    TestSupport::runUntil(
        [&] {
            return soup_websocket_connection_get_state(state.connection.get()) == SOUP_WEBSOCKET_STATE_CLOSED;
        },
        5s, "the socket to close");
    return state.echo;
}

// Sends `request` on a plain connection to the router and reads until it
// closes; with `thenEnd` this side ends its sending after the request.
std::string exchange(uint16_t port, const std::string& request, bool thenEnd = false) {
    auto client = Platform::adoptGRef(g_socket_client_new());
    g_socket_client_set_timeout(client.get(), 20);
    auto connection = Platform::adoptGRef(
        g_socket_client_connect_to_host(client.get(), "127.0.0.1", port, nullptr, nullptr));
    if (!connection)
        return "";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
    g_output_stream_write_all(out, request.data(), request.size(), nullptr, nullptr, nullptr);
    if (thenEnd)
        g_socket_shutdown(g_socket_connection_get_socket(connection.get()), FALSE, TRUE, nullptr);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
    std::string received;
    char buffer[4096];
    gssize n;
    while ((n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0)
        received.append(buffer, static_cast<size_t>(n));
    return received;
}

class ProxyRouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        upstream.addHttpRoute("/*", [this](const HttpRequest& r) {
            upstreamSeen.add(r);
            return HttpResponse::of(200, "upstream " + r.host + r.path, "text/plain");
        });
        direct.addHttpRoute("/*", [this](const HttpRequest& r) {
            directSeen.add(r);
            return HttpResponse::of(200, "direct " + r.path, "text/plain");
        });
        auto started =
            ProxyRouter::start({"127.0.0.1", upstream.port(), "device", "pairing token"}, {"test"});
        ASSERT_TRUE(started) << started.error().message;
        router = std::move(started).value();
        password = ProxyRouter::upstreamFromURL(router->url())->password;
        ASSERT_FALSE(password.empty());
    }
    void TearDown() override {
        router.reset();
        TestSupport::runUntil([] { return ProxyRouter::runningThreads() == 0; }, 20s, "the router to stop");
    }

    LoopbackServer upstream{{.ownThread = true}};
    LoopbackServer direct{{.ownThread = true}};
    Seen upstreamSeen;
    Seen directSeen;
    std::unique_ptr<ProxyRouter> router;
    std::string password;
};

TEST_F(ProxyRouterTest, SendsOnlyTheDomainsToTheOtherProxy) {
    const std::string directHost = "127.0.0.1:" + std::to_string(direct.port());
    struct Case {
        std::string url;
        std::string body;
    };
    const Case cases[] = {
        {"http://app.test/page?x=1", "upstream app.test/page"},
        {"http://api.shop.test/", "upstream api.shop.test/"},
        {"http://" + directHost + "/elsewhere", "direct /elsewhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto answer = get(*router, c.url, password);
        EXPECT_EQ(answer.status, SOUP_STATUS_OK);
        EXPECT_EQ(answer.body, c.body);
    }
    auto routed = upstreamSeen.all();
    ASSERT_EQ(routed.size(), 2u);
    for (const auto& r : routed)
        EXPECT_EQ(r.header("Proxy-Authorization"), "Basic ZGV2aWNlOnBhaXJpbmcgdG9rZW4=")
            << "the other proxy's credential, never the router's";
    auto straight = directSeen.all();
    ASSERT_EQ(straight.size(), 1u);
    EXPECT_FALSE(straight[0].header("Proxy-Authorization")) << "no credential leaves for another host";

    // A tunnel elsewhere is answered by the router itself, then carries the bytes.
    const std::string credential =
        Platform::GOwnedString(g_base64_encode(reinterpret_cast<const guchar*>(("fenwix:" + password).data()),
                                               ("fenwix:" + password).size()))
            .get();
    auto tunnel = exchange(router->port(), "CONNECT " + directHost + " HTTP/1.1\r\nHost: " + directHost +
                                               "\r\nProxy-Authorization: Basic " + credential +
                                               "\r\n\r\nGET /tunnelled HTTP/1.1\r\nHost: " + directHost +
                                               "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(tunnel.starts_with("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200")) << tunnel;
    EXPECT_NE(tunnel.find("direct /tunnelled"), std::string::npos) << tunnel;

    // Later connections follow a change of domains.
    router->update({"127.0.0.1", upstream.port(), "device", "pairing token"}, {"example"});
    EXPECT_EQ(get(*router, "http://app.test/", password).status, SOUP_STATUS_BAD_GATEWAY)
        << "no longer the other proxy's, and the name resolves nowhere";
    EXPECT_EQ(get(*router, "http://www.example/", password).body, "upstream www.example/");

    // A proxy that asks for no credential (the companion's on this computer) is given none.
    router->update({"127.0.0.1", upstream.port(), "", ""}, {"test"});
    EXPECT_EQ(get(*router, "http://open.test/", password).body, "upstream open.test/");
    EXPECT_FALSE(upstreamSeen.all().back().header("Proxy-Authorization"));
}

TEST_F(ProxyRouterTest, RefusesClientsWithoutItsCredentialAndKeepsTheRefusedRequestsTarget) {
    for (const std::string& given : {std::string("wrong"), std::string()}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(get(*router, "http://app.test/", given).status, SOUP_STATUS_PROXY_AUTHENTICATION_REQUIRED);
    }
    // The request again after the 407 as libsoup under WebKit sends it: the
    // router's own address as the target; the refused request's target counts.
    const std::string directHost = "127.0.0.1:" + std::to_string(direct.port());
    const std::string own = "127.0.0.1:" + std::to_string(router->port());
    const std::string credential =
        Platform::GOwnedString(g_base64_encode(reinterpret_cast<const guchar*>(("fenwix:" + password).data()),
                                               ("fenwix:" + password).size()))
            .get();
    auto retried =
        exchange(router->port(), "GET http://" + directHost + "/green.html HTTP/1.1\r\nHost: " + directHost +
                                     "\r\n\r\nGET http://" + own + "/ HTTP/1.1\r\nHost: " + directHost +
                                     "\r\nProxy-Authorization: Basic " + credential + "\r\n\r\n");
    EXPECT_TRUE(retried.starts_with("HTTP/1.1 407")) << retried;
    EXPECT_NE(retried.find("direct /green.html"), std::string::npos) << retried;
    ASSERT_EQ(directSeen.all().size(), 1u);
    EXPECT_EQ(directSeen.all()[0].path, "/green.html");

    auto refused = exchange(router->port(), "CONNECT app.test:443 HTTP/1.1\r\nHost: app.test\r\n\r\n", true);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 407")) << refused;
    EXPECT_TRUE(upstreamSeen.all().empty());
}

// A dev server's live-reload socket and any page's WebSocket: the upgrade
// goes through whole, to the dev site's proxy or straight to its host.
TEST_F(ProxyRouterTest, CarriesWebSocketsToTheOtherProxyAndStraight) {
    for (auto* server : {&upstream, &direct}) {
        server->addWebSocketRoute("/live", {.onMessage = [](TestSupport::ServerSocket& socket,
                                                            const TestSupport::WebSocketMessage& m) {
                                      socket.sendText("echo " + m.data);
                                  }});
    }
    const std::string directHost = "127.0.0.1:" + std::to_string(direct.port());
    const std::string urls[] = {"ws://app.test/live", "http://app.test/live", "ws://" + directHost + "/live",
                                "http://" + directHost + "/live"};
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_EQ(echoThrough(*router, url, password), "echo ping");
    }
    ASSERT_EQ(upstream.sockets().size(), 2u);
    EXPECT_EQ(upstream.sockets()[0]->handshake().host, "app.test");
    EXPECT_EQ(upstream.sockets()[0]->handshake().header("Proxy-Authorization"),
              "Basic ZGV2aWNlOnBhaXJpbmcgdG9rZW4=");
    ASSERT_EQ(direct.sockets().size(), 2u);
    EXPECT_FALSE(direct.sockets()[0]->handshake().header("Proxy-Authorization"));
}

} // namespace
