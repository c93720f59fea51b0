#include "TrellikProtocol/WebSocketTransport.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <fstream>

#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"

using namespace Platform;
using namespace Trellik;
using namespace std::chrono_literals;
using TestSupport::LoopbackServer;
using TestSupport::runUntil;
using TestSupport::ServerSocket;
using TestSupport::syncWait;
using TestSupport::WebSocketMessage;

namespace {

constexpr uint64_t testMaximum = 4096;

// A receive that runs in the background, so a test can act while it waits.
// The result slot is shared, so a test that stops early leaves nothing dangling.
struct PendingReceive {
    std::shared_ptr<std::optional<Result<std::string>>> slot =
        std::make_shared<std::optional<Result<std::string>>>();

    explicit PendingReceive(TrellikTransport& transport) {
        spawn([](TrellikTransport& t, std::shared_ptr<std::optional<Result<std::string>>> out) -> Task<void> {
            auto received = co_await t.receive();
            out->emplace(std::move(received));
        }(transport, slot));
    }
    bool done() const { return slot->has_value(); }
    const Result<std::string>& result() const { return **slot; }
};

class WebSocketTransportTest : public testing::Test {
  protected:
    WebSocketTransportTest() {
        // Echoes every message with its own kind.
        server.addWebSocketRoute("/echo",
                                 {.onMessage = [](ServerSocket& socket, const WebSocketMessage& message) {
                                     if (message.isText)
                                         socket.sendText(message.data);
                                     else
                                         socket.sendBinary(message.data);
                                 }});
        server.addWebSocketRoute("/quiet", {});
    }

    std::unique_ptr<WebSocketTransport>
    connect(const std::string& path, std::optional<WebSocketTransport::Duration> ping = std::nullopt,
            WebSocketTransport::Duration timeout = 10s) {
        return std::make_unique<WebSocketTransport>(server.webSocketUrl(path), session, testMaximum, ping,
                                                    timeout);
    }

    // The server's side of the only connection so far, once it is open.
    std::shared_ptr<ServerSocket> serverSocket() {
        runUntil([&] { return !server.sockets().empty(); }, 10s, "the server to accept the WebSocket");
        return server.sockets().empty() ? nullptr : server.sockets().front();
    }

    LoopbackServer server;
    GRef<SoupSession> session = adoptGRef(soup_session_new());
};

TEST_F(WebSocketTransportTest, CarriesTextFramesBothWays) {
    auto transport = connect("/echo");
    // Sends from several places while one receive waits, as the hub session does.
    PendingReceive first(*transport);
    ASSERT_TRUE(syncWait(transport->send(R"({"type":"hello"})")).ok());
    ASSERT_TRUE(syncWait(transport->send("second \xF0\x9F\x98\x80")).ok());
    ASSERT_TRUE(runUntil([&] { return first.done(); }));
    ASSERT_TRUE(first.result().ok());
    EXPECT_EQ(first.result().value(), R"({"type":"hello"})");
    auto second = syncWait(transport->receive());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), "second \xF0\x9F\x98\x80");

    auto socket = serverSocket();
    EXPECT_EQ(socket->received(), (std::vector<WebSocketMessage>{{true, R"({"type":"hello"})"},
                                                                 {true, "second \xF0\x9F\x98\x80"}}));
    socket->sendText(std::string("with\0nul", 8));
    auto fromServer = syncWait(transport->receive());
    ASSERT_TRUE(fromServer.ok());
    EXPECT_EQ(fromServer.value(), std::string("with\0nul", 8));
}

TEST_F(WebSocketTransportTest, RefusesToSendTextThatIsNotUtf8) {
    auto transport = connect("/echo");
    auto refused = syncWait(transport->send("bad \xFF"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "The frame isn't valid UTF-8 text.");
    ASSERT_TRUE(syncWait(transport->send("good")).ok());
    auto echoed = syncWait(transport->receive());
    ASSERT_TRUE(echoed.ok());
    EXPECT_EQ(echoed.value(), "good");
}

TEST_F(WebSocketTransportTest, DecodesBinaryFramesAsUtf8Text) {
    struct Case {
        const char* name;
        std::string bytes;
        bool isText;
    };
    const Case cases[] = {
        {"JSON", R"({"id":1,"result":{}})", true},
        {"multi-byte", "caf\xC3\xA9 \xE2\x82\xAC", true},
        {"empty", "", true},
        {"invalid byte", "\xFF\xFE", false},
        {"truncated sequence", "ab\xE2\x82", false},
        {"overlong encoding", "\xC0\xAF", false},
    };
    auto transport = connect("/echo");
    ASSERT_TRUE(syncWait(transport->send("open")).ok());
    ASSERT_TRUE(syncWait(transport->receive()).ok());
    auto socket = serverSocket();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        socket->sendBinary(c.bytes);
        socket->sendText("next");
        auto received = syncWait(transport->receive());
        if (c.isText) {
            ASSERT_TRUE(received.ok()) << received.error().message;
            EXPECT_EQ(received.value(), c.bytes);
        } else {
            ASSERT_FALSE(received.ok());
            EXPECT_TRUE(errorIs(received.error(), TransportError::NotText));
            EXPECT_EQ(received.error().message, "Received a frame that isn't text.");
        }
        // The socket stays open: the next message arrives as usual.
        auto next = syncWait(transport->receive());
        ASSERT_TRUE(next.ok()) << next.error().message;
        EXPECT_EQ(next.value(), "next");
    }
}

TEST_F(WebSocketTransportTest, MessageLargerThanTheMaximumFailsTheReceive) {
    auto transport = connect("/echo");
    ASSERT_TRUE(syncWait(transport->send(std::string(testMaximum, 'a'))).ok());
    auto atLimit = syncWait(transport->receive());
    ASSERT_TRUE(atLimit.ok()) << atLimit.error().message;
    EXPECT_EQ(atLimit.value().size(), testMaximum);

    ASSERT_TRUE(syncWait(transport->send(std::string(testMaximum + 1, 'b'))).ok());
    auto tooLarge = syncWait(transport->receive());
    ASSERT_FALSE(tooLarge.ok());
    // libsoup's own error, passed on as it comes.
    EXPECT_EQ(tooLarge.error().domain, g_quark_to_string(SOUP_WEBSOCKET_ERROR));
    EXPECT_EQ(tooLarge.error().code, SOUP_WEBSOCKET_CLOSE_TOO_BIG);
    EXPECT_FALSE(tooLarge.error().message.empty());
    // Outgoing messages are not limited by the transport's maximum.
    EXPECT_FALSE(syncWait(transport->send("after")).ok());
}

TEST_F(WebSocketTransportTest, NeverOffersCompression) {
    // A compressed message is checked against the maximum before it is
    // inflated: a few kilobytes on the wire could become any size. Even a
    // session that would offer it does not for the transport.
    soup_session_add_feature_by_type(session.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
    auto transport = connect("/echo");
    ASSERT_TRUE(syncWait(transport->send("hello")).ok());
    ASSERT_TRUE(syncWait(transport->receive()).ok());
    ASSERT_EQ(server.sockets().size(), 1u);
    EXPECT_EQ(server.sockets().front()->handshake().header("Sec-WebSocket-Extensions"), std::nullopt);
}

TEST_F(WebSocketTransportTest, PeerThatStopsAnsweringPingsIsClosedWithGoingAway) {
    server.addWebSocketRoute("/hung", {.onOpen = [](ServerSocket& socket) { socket.pauseReading(); }});
    auto transport = connect("/hung", 50ms, 200ms);
    PendingReceive pending(*transport);
    ASSERT_TRUE(runUntil([&] { return pending.done(); }, 10s, "the keepalive to close the silent socket"));
    ASSERT_FALSE(pending.result().ok());
    EXPECT_TRUE(errorIs(pending.result().error(), TransportError::Closed));
    EXPECT_FALSE(syncWait(transport->send("late")).ok());

    // Once the server reads again it finds the unanswered ping and the close frame.
    auto socket = serverSocket();
    socket->resumeReading();
    runUntil([&] { return socket->closeCode().has_value(); }, 10s, "the close frame");
    EXPECT_EQ(socket->closeCode(), 1001);
    EXPECT_GE(socket->pingsReceived(), 1);
    EXPECT_TRUE(socket->received().empty());
}

// The main thread may block while the server goes on: its socket lives on the server's thread.
TEST(WebSocketTransportThreadedServer, ServerOnItsOwnThreadStopsAnsweringPings) {
    LoopbackServer server({.ownThread = true});
    server.addWebSocketRoute("/echo",
                             {.onMessage = [](ServerSocket& socket, const WebSocketMessage& message) {
                                 socket.sendText("echo " + message.data);
                             }});
    WebSocketTransport transport(server.webSocketUrl("/echo"), adoptGRef(soup_session_new()), testMaximum,
                                 30ms, 1s);
    ASSERT_TRUE(syncWait(transport.send("one")).ok());
    auto echoed = syncWait(transport.receive());
    ASSERT_TRUE(echoed.ok()) << echoed.error().message;
    EXPECT_EQ(echoed.value(), "echo one");
    auto socket = server.sockets().front();
    runUntil([&] { return socket->pingsReceived() >= 2; }, 10s, "answered pings");

    socket->pauseReading();
    auto closed = syncWait(transport.receive());
    ASSERT_FALSE(closed.ok());
    EXPECT_TRUE(errorIs(closed.error(), TransportError::Closed));
    socket->resumeReading();
    runUntil([&] { return socket->closeCode().has_value(); }, 10s, "the close frame");
    EXPECT_EQ(socket->closeCode(), 1001);
}

TEST_F(WebSocketTransportTest, AnsweredPingsKeepTheConnectionOpen) {
    auto transport = connect("/echo", 20ms, 5s);
    auto socket = serverSocket();
    runUntil([&] { return socket->pingsReceived() >= 3; }, 10s, "three keepalive pings");
    ASSERT_TRUE(syncWait(transport->send("still here")).ok());
    auto echoed = syncWait(transport->receive());
    ASSERT_TRUE(echoed.ok()) << echoed.error().message;
    EXPECT_EQ(echoed.value(), "still here");
    EXPECT_FALSE(socket->isClosed());
}

TEST_F(WebSocketTransportTest, CloseFailsThePendingReceiveAndIsHarmlessTwice) {
    auto transport = connect("/echo", 10s, 10s);
    ASSERT_TRUE(syncWait(transport->send("ready")).ok());
    ASSERT_TRUE(syncWait(transport->receive()).ok());
    PendingReceive pending(*transport);
    transport->close();
    transport->close();
    ASSERT_TRUE(runUntil([&] { return pending.done(); }));
    ASSERT_FALSE(pending.result().ok());
    EXPECT_EQ(pending.result().error().message, "The connection closed.");
    auto send = syncWait(transport->send("after close"));
    ASSERT_FALSE(send.ok());
    EXPECT_TRUE(errorIs(send.error(), TransportError::Closed));
    transport->close();

    auto socket = serverSocket();
    runUntil([&] { return socket->isClosed(); }, 10s, "the server to see the close");
    EXPECT_EQ(socket->closeCode(), 1001);
    EXPECT_EQ(socket->received(), (std::vector<WebSocketMessage>{{true, "ready"}}));
}

TEST_F(WebSocketTransportTest, CloseDropsMessagesNotYetReceived) {
    auto transport = connect("/echo");
    ASSERT_TRUE(syncWait(transport->send("one")).ok());
    ASSERT_TRUE(syncWait(transport->send("two")).ok());
    auto first = syncWait(transport->receive());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), "one");
    // "two" has most likely arrived with "one"; after close() it is not handed out.
    transport->close();
    auto second = syncWait(transport->receive());
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(errorIs(second.error(), TransportError::Closed));
}

// A peer may send faster than the texts are received. A text that a newer
// one supersedes goes as soon as the newer one arrives, and the newer one
// takes its turn after the texts before it; texts without a key all stay.
TEST_F(WebSocketTransportTest, ANewerTextDropsTheOneItSupersedesWhileItWaits) {
    auto transport = connect("/quiet");
    transport->setSupersedeKey([](std::string_view text) -> std::optional<std::string> {
        if (text.size() > 1 && text[1] == ':')
            return std::string(text.substr(0, 1));
        return std::nullopt;
    });
    ASSERT_TRUE(syncWait(transport->send("hello")).ok());
    auto socket = serverSocket();
    for (const char* text : {"a:1", "x", "a:2", "b:1", "a:3", "y", "b:2", "end"})
        socket->sendText(text);
    // Nothing is received before all have come, so all of them wait.
    ASSERT_TRUE(runUntil([&] { return transport->supersededTexts() == 3; }, 10s, "three texts superseded"));
    std::vector<std::string> received;
    while (received.empty() || received.back() != "end") {
        auto text = syncWait(transport->receive());
        ASSERT_TRUE(text.ok()) << text.error().message;
        received.push_back(text.value());
    }
    EXPECT_EQ(received, (std::vector<std::string>{"x", "a:3", "y", "b:2", "end"}));
}

TEST_F(WebSocketTransportTest, CloseWhileConnectingFailsTheFirstReceive) {
    auto transport = connect("/echo", 10s, 10s);
    transport->close();
    auto received = syncWait(transport->receive());
    ASSERT_FALSE(received.ok());
    EXPECT_TRUE(errorIs(received.error(), TransportError::Closed));
}

TEST_F(WebSocketTransportTest, PeerCloseFailsThePendingReceive) {
    auto transport = connect("/echo");
    ASSERT_TRUE(syncWait(transport->send("hi")).ok());
    ASSERT_TRUE(syncWait(transport->receive()).ok());
    PendingReceive pending(*transport);
    serverSocket()->close(1000);
    ASSERT_TRUE(runUntil([&] { return pending.done(); }));
    ASSERT_FALSE(pending.result().ok());
    EXPECT_TRUE(errorIs(pending.result().error(), TransportError::Closed));
}

TEST_F(WebSocketTransportTest, DestroyingTransportEndsItsSleepingKeepaliveWithoutAPing) {
    auto transport = connect("/echo", 150ms, 10s);
    ASSERT_TRUE(syncWait(transport->send("hi")).ok());
    ASSERT_TRUE(syncWait(transport->receive()).ok());
    auto socket = serverSocket();
    transport.reset();
    // Several intervals pass; a loop that outlived the transport would ping in them.
    TestSupport::runFor(600ms);
    EXPECT_EQ(socket->pingsReceived(), 0);
    EXPECT_TRUE(socket->isClosed());
    EXPECT_EQ(socket->closeCode(), 1001);
}

TEST_F(WebSocketTransportTest, FailedConnectionIsTheFailureOfTheFirstSendAndReceive) {
    server.addHttpRoute("/plain", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{200, {}, "not a socket"};
    });
    auto transport =
        std::make_unique<WebSocketTransport>(server.url("/plain"), session, testMaximum, std::nullopt, 1s);
    auto send = syncWait(transport->send("hello"));
    ASSERT_FALSE(send.ok());
    EXPECT_FALSE(send.error().message.empty());
    auto received = syncWait(transport->receive());
    ASSERT_FALSE(received.ok());
    EXPECT_EQ(received.error(), send.error());
}

TEST_F(WebSocketTransportTest, RequestConstructorSendsTheRequestHeaders) {
    auto request = adoptGRef(soup_message_new("GET", server.webSocketUrl("/echo").c_str()));
    soup_message_headers_append(soup_message_get_request_headers(request.get()), "X-Fenwix-Test", "yes");
    WebSocketTransport transport(request, session, testMaximum, std::nullopt, 1s);
    ASSERT_TRUE(syncWait(transport.send("x")).ok());
    ASSERT_TRUE(syncWait(transport.receive()).ok());
    EXPECT_EQ(serverSocket()->handshake().header("x-fenwix-test"), "yes");
}

TEST(WebSocketTransportUrl, AppendsTheTokenLastAndKeepsExistingItems) {
    struct Case {
        const char* name;
        const char* url;
        const char* token;
        const char* expected;
    };
    const Case cases[] = {
        {"no query", "ws://127.0.0.1:7777/connect", "abc123", "ws://127.0.0.1:7777/connect?token=abc123"},
        {"existing items", "wss://hub.test:443/view?b=2&a=1", "abc",
         "wss://hub.test:443/view?b=2&a=1&token=abc"},
        {"existing token", "ws://h/connect?token=old&x=%20y", "new",
         "ws://h/connect?token=old&x=%20y&token=new"},
        {"empty query", "ws://h/connect?", "t", "ws://h/connect?token=t"},
        {"fragment kept", "ws://h/c?a=1#frag", "t", "ws://h/c?a=1&token=t#frag"},
        {"token escaped", "ws://h/c", "a b&c=d+/?", "ws://h/c?token=a%20b%26c%3Dd%2B%2F%3F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = WebSocketTransport::urlWithToken(c.url, c.token);
        ASSERT_TRUE(url.ok()) << url.error().message;
        EXPECT_EQ(url.value(), c.expected);
    }
}

TEST_F(WebSocketTransportTest, OpenerConnectsWithTheTokenAndTheLinkLimit) {
    auto opened =
        WebSocketTransport::open(server.webSocketUrl("/echo?role=browser"), "s3cret", session, 15s, 10s);
    ASSERT_TRUE(opened.ok());
    auto transport = opened.value();
    // More than the test maximum, well within the link's 64 MiB.
    std::string large(256 * 1024, 'x');
    ASSERT_TRUE(syncWait(transport->send(large)).ok());
    auto echoed = syncWait(transport->receive());
    ASSERT_TRUE(echoed.ok()) << echoed.error().message;
    EXPECT_EQ(echoed.value().size(), large.size());
    EXPECT_EQ(serverSocket()->handshake().query, "role=browser&token=s3cret");
}

TEST_F(WebSocketTransportTest, TokenNeverAppearsInAnErrorText) {
    const std::string token = "tok-3c7e9a/secret value";
    server.addHttpRoute("/refused", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{403, {}, "no"};
    });
    // A port that was listening a moment ago and is closed now.
    std::string closedPort;
    {
        LoopbackServer gone;
        closedPort = gone.webSocketUrl("/connect?token=" + token);
    }
    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"connection refused", closedPort},
        {"handshake refused", server.webSocketUrl("/refused")},
        {"not a URL", "not a url?token=" + token},
        {"unknown scheme", "gopher://127.0.0.1:1/?token=" + token},
    };
    GOwnedString escaped(g_uri_escape_string(token.c_str(), nullptr, FALSE));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = WebSocketTransport::open(c.url, token, session, std::nullopt, 1s);
        std::string message;
        if (!opened.ok()) {
            message = opened.error().message;
        } else {
            auto received = syncWait(opened.value()->receive());
            ASSERT_FALSE(received.ok());
            message = received.error().message;
        }
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find(token), std::string::npos) << message;
        EXPECT_EQ(message.find(escaped.get()), std::string::npos) << message;
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
}

class WebSocketTransportTlsTest : public testing::Test {
  protected:
    LoopbackServer server{{.https = true}};
    TestSupport::TempDir folder;

    GRef<SoupSession> sessionTrustingTestCa() {
        auto path = folder / "ca.pem";
        std::ofstream(path) << server.certificates().caPem;
        GError* error = nullptr;
        auto database = adoptGRef(g_tls_file_database_new(path.c_str(), &error));
        EXPECT_TRUE(database) << (error ? error->message : "");
        g_clear_error(&error);
        auto session = adoptGRef(soup_session_new());
        soup_session_set_tls_database(session.get(), database.get());
        return session;
    }
};

TEST_F(WebSocketTransportTlsTest, SessionDecidesWhichCertificatesAreTrusted) {
    server.addWebSocketRoute("/echo",
                             {.onMessage = [](ServerSocket& socket, const WebSocketMessage& message) {
                                 socket.sendText(message.data);
                             }});
    auto trusting =
        WebSocketTransport::open(server.webSocketUrl("/echo"), "t", sessionTrustingTestCa(), 15s, 10s);
    ASSERT_TRUE(trusting.ok());
    ASSERT_TRUE(syncWait(trusting.value()->send("over TLS")).ok());
    auto echoed = syncWait(trusting.value()->receive());
    ASSERT_TRUE(echoed.ok()) << echoed.error().message;
    EXPECT_EQ(echoed.value(), "over TLS");

    // The system's trust store does not know the test CA.
    auto strict = WebSocketTransport::open(server.webSocketUrl("/echo"), "t", adoptGRef(soup_session_new()),
                                           std::nullopt, 1s);
    ASSERT_TRUE(strict.ok());
    auto refused = syncWait(strict.value()->receive());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().domain, g_quark_to_string(G_TLS_ERROR));
}

} // namespace
