#include "Support/LoopbackServer.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <fstream>

#include "Platform/GLibPtr.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"
#include "Support/TlsTestServer.h"

using namespace TestSupport;
using Platform::adoptGRef;
using Platform::GRef;
using namespace std::chrono_literals;

namespace {

struct Reply {
    unsigned status = 0;
    std::string body;
    std::string error;
};

// Blocks the calling thread: the servers here run on their own threads.
Reply fetch(SoupSession* session, const char* method, const std::string& url, const std::string& body = {}) {
    auto message = adoptGRef(soup_message_new(method, url.c_str()));
    if (!body.empty()) {
        auto bytes = adoptGRef(g_bytes_new(body.data(), body.size()));
        soup_message_set_request_body_from_bytes(message.get(), "text/plain", bytes.get());
    }
    soup_message_headers_append(soup_message_get_request_headers(message.get()), "X-Test", "on");
    GError* error = nullptr;
    auto read = adoptGRef(soup_session_send_and_read(session, message.get(), nullptr, &error));
    Reply reply;
    if (!read) {
        reply.error = error->message;
        g_error_free(error);
        return reply;
    }
    reply.status = soup_message_get_status(message.get());
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(read.get(), &size));
    reply.body.assign(data ? data : "", size);
    return reply;
}

HttpHandler answer(std::string text) {
    return [text](const HttpRequest& request) {
        return HttpResponse{200,
                            {{"X-Route", text}},
                            text + " " + request.method + " " + request.host + " " + request.path + "?" +
                                request.query + " " + request.body + " " +
                                request.header("x-test").value_or("-")};
    };
}

TEST(LoopbackServer, RoutesByHostAndPathAsAProxyTarget) {
    LoopbackServer server({.ownThread = true});
    server.addHttpRoute("app.test/", answer("app"));
    server.addHttpRoute("other.test/", answer("other"));
    server.addHttpRoute("/files/*", answer("files"));
    auto resolver = adoptGRef(g_simple_proxy_resolver_new(server.url("").c_str(), nullptr));
    auto session = adoptGRef(soup_session_new_with_options("proxy-resolver", resolver.get(), nullptr));

    struct Case {
        const char* name;
        const char* method;
        std::string url;
        std::string body;
        unsigned status;
        std::string expected;
    };
    const Case cases[] = {
        {"first host", "GET", "http://app.test/?q=1", "", 200, "app GET app.test /?q=1  on"},
        {"second host", "POST", "http://other.test/", "data", 200, "other POST other.test /? data on"},
        {"any host, prefix", "GET", "http://app.test/files/a/b.txt", "", 200,
         "files GET app.test /files/a/b.txt?  on"},
        {"no route", "GET", "http://app.test/missing", "", 404, "Not Found"},
        {"direct request", "GET", server.url("/files/x"), "", 200, "files GET 127.0.0.1 /files/x?  on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = fetch(session.get(), c.method, c.url, c.body);
        EXPECT_EQ(reply.error, "");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.expected);
    }
}

// A server that presents a chain of the test's own on 127.0.0.1 and ::1 at
// one port, as a Mac does, keeps every request it saw and lets a route answer
// through libsoup itself.
TEST(LoopbackServer, AnswersAtOnePortOnEveryAddressWithAGivenChain) {
    auto given = TestCertificates::make({}, "Given CA");
    LoopbackServer server({.https = true,
                           .ownThread = true,
                           .certificatePem = given.serverPemWithKey(),
                           .addresses = {"127.0.0.1", "::1"}});
    server.serve("/text", "plain words", "text/plain");
    server.addSoupRoute(
        "/teapot", [](SoupServerMessage* message) { soup_server_message_set_status(message, 418, nullptr); });
    TempDir folder;
    std::ofstream(folder / "ca.pem") << given.caPem;
    GError* error = nullptr;
    auto database = adoptGRef(g_tls_file_database_new((folder / "ca.pem").c_str(), &error));
    ASSERT_TRUE(database) << error->message;
    auto trusting = adoptGRef(soup_session_new());
    soup_session_set_tls_database(trusting.get(), database.get());

    const std::string port = std::to_string(server.port());
    EXPECT_EQ(server.url("/text"), "https://127.0.0.1:" + port + "/text");
    struct Case {
        const char* name;
        std::string url;
        unsigned status;
        std::string body;
    };
    const Case cases[] = {
        {"IPv4", "https://127.0.0.1:" + port + "/text", 200, "plain words"},
        {"a libsoup route", "https://127.0.0.1:" + port + "/teapot", 418, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = fetch(trusting.get(), "GET", c.url);
        EXPECT_EQ(reply.error, "");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    // A plain libsoup session does not finish a TLS handshake with an IPv6
    // literal here (the pinned-trust tests speak TLS over ::1); that ::1
    // listens at the same port is what this shows.
    const int fd = connectTo("::1", server.port());
    EXPECT_GE(fd, 0) << "nothing listens on ::1 at the server's port";
    if (fd >= 0)
        ::close(fd);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/text");
    EXPECT_EQ(requests[0].header("x-test"), "on");
    EXPECT_EQ(requests[1].path, "/teapot");
    EXPECT_TRUE(server.certificates().caPem.empty()) << "no chain of its own is minted";
}

TEST(LoopbackServer, ServesHttpsWithTheTestCertificateAuthority) {
    LoopbackServer server({.https = true, .ownThread = true, .certificateHosts = {"app.test"}});
    server.addHttpRoute("/", answer("secure"));
    TempDir folder;
    std::ofstream(folder / "ca.pem") << server.certificates().caPem;
    GError* error = nullptr;
    auto database = adoptGRef(g_tls_file_database_new((folder / "ca.pem").c_str(), &error));
    ASSERT_TRUE(database) << error->message;

    auto trusting = adoptGRef(soup_session_new());
    soup_session_set_tls_database(trusting.get(), database.get());
    auto message = adoptGRef(soup_message_new("GET", server.url("/").c_str()));
    auto read = adoptGRef(soup_session_send_and_read(trusting.get(), message.get(), nullptr, &error));
    ASSERT_TRUE(read) << error->message;
    EXPECT_EQ(soup_message_get_status(message.get()), 200u);

    // The server presents the certificate it exposes, followed by the CA.
    GTlsCertificate* peer = soup_message_get_tls_peer_certificate(message.get());
    ASSERT_NE(peer, nullptr);
    auto derOf = [](GTlsCertificate* certificate) {
        GByteArray* bytes = nullptr;
        g_object_get(certificate, "certificate", &bytes, nullptr);
        std::string der(reinterpret_cast<const char*>(bytes->data), bytes->len);
        g_byte_array_unref(bytes);
        return der;
    };
    EXPECT_EQ(derOf(peer), server.certificates().serverDer);
    ASSERT_NE(g_tls_certificate_get_issuer(peer), nullptr);
    EXPECT_EQ(derOf(g_tls_certificate_get_issuer(peer)), server.certificates().caDer);
    EXPECT_FALSE(server.certificates().caSpkiDer.empty());
    EXPECT_NE(server.certificates().caSpkiDer, server.certificates().serverSpkiDer);

    Reply untrusted = fetch(adoptGRef(soup_session_new()).get(), "GET", server.url("/"));
    EXPECT_NE(untrusted.error, "");
}

TEST(LoopbackServer, PausedWebSocketTakesNothingInUntilResumed) {
    LoopbackServer server;
    server.addWebSocketRoute("/ws", {});
    auto session = adoptGRef(soup_session_new());
    auto message = adoptGRef(soup_message_new("GET", server.webSocketUrl("/ws?x=1").c_str()));
    GRef<SoupWebsocketConnection> client;
    soup_session_websocket_connect_async(
        session.get(), message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            *static_cast<GRef<SoupWebsocketConnection>*>(data) =
                adoptGRef(soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr));
        },
        &client);
    ASSERT_TRUE(runUntil([&] { return client && !server.sockets().empty(); }));
    auto socket = server.sockets().front();
    EXPECT_EQ(socket->handshake().path, "/ws");
    EXPECT_EQ(socket->handshake().query, "x=1");

    socket->pauseReading();
    runPending(); // the pause takes effect on the server's context (the main one here)
    soup_websocket_connection_send_text(client.get(), "held");
    runFor(200ms); // shows that nothing gets through while paused
    EXPECT_TRUE(socket->received().empty());
    socket->resumeReading();
    ASSERT_TRUE(runUntil([&] { return !socket->received().empty(); }));
    EXPECT_EQ(socket->received(), (std::vector<WebSocketMessage>{{true, "held"}}));

    soup_websocket_connection_close(client.get(), 4000, nullptr);
    ASSERT_TRUE(runUntil([&] { return socket->isClosed(); }));
    EXPECT_EQ(socket->closeCode(), 4000);
}

// A server on the main context goes without running the main context's other
// work: a test's callbacks queued there may write to locals already gone. The
// cancelled reads of its open WebSocket report on a later turn, harmlessly.
TEST(LoopbackServer, GoingAwayRunsNoneOfTheMainContextsOtherWork) {
    auto server = std::make_unique<LoopbackServer>();
    server->addWebSocketRoute("/ws", {});
    auto session = adoptGRef(soup_session_new());
    auto message = adoptGRef(soup_message_new("GET", server->webSocketUrl("/ws").c_str()));
    GRef<SoupWebsocketConnection> client;
    soup_session_websocket_connect_async(
        session.get(), message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            *static_cast<GRef<SoupWebsocketConnection>*>(data) =
                adoptGRef(soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr));
        },
        &client);
    ASSERT_TRUE(runUntil([&] { return client && !server->sockets().empty(); }));

    int ran = 0;
    g_idle_add(
        [](gpointer data) {
            ++*static_cast<int*>(data);
            return G_SOURCE_REMOVE;
        },
        &ran);
    server.reset();
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(runUntil([&] { return ran == 1; }));
    ASSERT_TRUE(runUntil(
        [&] { return soup_websocket_connection_get_state(client.get()) == SOUP_WEBSOCKET_STATE_CLOSED; }));
}

} // namespace
