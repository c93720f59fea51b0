#include "FenwixBrowserKit/Links/TLSRelay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "Support/AuthorityPin.h"
#include "Support/MainLoop.h"
#include "Support/TlsTestServer.h"

namespace {

using Fenwix::PinnedTrust;
using Fenwix::TLSRelay;
using Fenwix::TLSRelayError;
using TestSupport::connectTo;
using TestSupport::TlsTestServer;

struct StartedRelay {
    std::unique_ptr<TLSRelay> relay;
    uint16_t port = 0;
};

StartedRelay startRelay(const std::string& host, uint16_t port, const std::string& pin) {
    auto made = TLSRelay::create(host, port, PinnedTrust{pin});
    EXPECT_TRUE(made.ok());
    if (!made.ok())
        return {};
    StartedRelay started{std::move(made).value(), 0};
    auto bound = TestSupport::syncWait(started.relay->start());
    EXPECT_TRUE(bound.ok());
    started.port = bound.ok() ? bound.value() : 0;
    return started;
}

// Reads until the end of the stream (or `limit` bytes); counts the bytes and checks each against the pattern.
struct Received {
    size_t bytes = 0;
    bool intact = true;
};
Received readToEnd(int fd, size_t offset = 0, size_t limit = SIZE_MAX) {
    Received r{offset, true};
    std::vector<char> buffer(1 << 16);
    while (r.bytes < limit) {
        ssize_t n = recv(fd, buffer.data(), std::min(buffer.size(), limit - r.bytes), 0);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && r.intact; ++i)
            r.intact =
                buffer[static_cast<size_t>(i)] == TlsTestServer::pattern(r.bytes + static_cast<size_t>(i));
        r.bytes += static_cast<size_t>(n);
    }
    return r;
}

// Connections a test opened and dropped may still be relayed, and a relay's
// thread outlives the relay: let every relay thread end before the next test
// (or the process) goes on.
class RelayThreadsEnd : public testing::Test {
  protected:
    void TearDown() override {
        TestSupport::runUntil([] { return TLSRelay::runningThreads() == 0; }, std::chrono::seconds(20),
                              "the relay threads to end");
    }
};

using TLSRelayLifecycle = RelayThreadsEnd;

class TLSRelayTest : public RelayThreadsEnd {
  protected:
    TestSupport::TestCertificates authority = TestSupport::TestCertificates::make();
    std::string chain = authority.serverPem;
    std::string key = authority.serverKeyPem;
};

TEST_F(TLSRelayTest, CarriesFiftyMegabytesUnchangedInBothDirections) {
    TlsTestServer mac(chain, key, TlsTestServer::Mode::Echo);
    auto started = startRelay("127.0.0.1", mac.port(), pinOf(authority));
    int fd = connectTo("127.0.0.1", started.port);
    ASSERT_GE(fd, 0);
    constexpr size_t total = 50u << 20;
    std::thread writer([fd] {
        std::vector<char> chunk(1 << 20);
        for (size_t sent = 0; sent < total; sent += chunk.size()) {
            for (size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = TlsTestServer::pattern(sent + i);
            if (!TestSupport::sendAll(fd, chunk.data(), chunk.size()))
                return;
        }
    });
    // The relay keeps no half-closed stream, so the client reads its echo before it closes.
    Received echoed = readToEnd(fd, 0, total);
    writer.join();
    close(fd);
    EXPECT_EQ(echoed.bytes, total);
    EXPECT_TRUE(echoed.intact);
}

TEST_F(TLSRelayTest, AMacWithoutThePinnedKeyGetsNothingAndTheClientNothingBack) {
    TlsTestServer mac(chain, key, TlsTestServer::Mode::Echo);
    auto started =
        startRelay("127.0.0.1", mac.port(), pinOf(TestSupport::TestCertificates::make({}, "Other CA")));
    int fd = connectTo("127.0.0.1", started.port);
    ASSERT_GE(fd, 0);
    const std::string connect = "CONNECT blog.test:443 HTTP/1.1\r\nProxy-Authorization: Basic secret\r\n\r\n";
    ASSERT_TRUE(TestSupport::sendAll(fd, connect.data(), connect.size()));
    char byte;
    // Closed with the request unread, the socket may end with a reset: either way, no byte.
    EXPECT_LE(recv(fd, &byte, 1, 0), 0) << "the connection ends without a byte";
    close(fd);
    // The relay did reach the Mac, and turned it down on its certificate.
    EXPECT_TRUE(
        TestSupport::runUntil([&] { return mac.handshakes.load() + mac.failedHandshakes.load() == 1; },
                              std::chrono::seconds(10), "the Mac to see the handshake"));
}

TEST_F(TLSRelayTest, AMacAtAnIPv6AddressIsCheckedAgainstTheAddress) {
    TlsTestServer mac(chain, key, TlsTestServer::Mode::Send, "::1");
    mac.sendBytes = 100000;
    auto started = startRelay("::1", mac.port(), pinOf(authority));
    int fd = connectTo("127.0.0.1", started.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(TestSupport::sendAll(fd, "go", 2));
    Received r = readToEnd(fd);
    close(fd);
    EXPECT_EQ(r.bytes, 100000u);
    EXPECT_TRUE(r.intact);
}

TEST_F(TLSRelayTest, CancellingTheListenerLetsRunningTransfersFinishAndRefusesNewOnes) {
    TlsTestServer mac(chain, key, TlsTestServer::Mode::Send);
    mac.sendBytes = 20u << 20;
    auto started = startRelay("127.0.0.1", mac.port(), pinOf(authority));
    int fd = connectTo("127.0.0.1", started.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(TestSupport::sendAll(fd, "go", 2));
    char first[4096];
    ssize_t n = recv(fd, first, sizeof first, MSG_WAITALL);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof first));

    started.relay->cancelListener();
    started.relay.reset();
    Received rest = readToEnd(fd, sizeof first);
    close(fd);
    EXPECT_EQ(rest.bytes, mac.sendBytes);
    EXPECT_TRUE(rest.intact);

    // The listener goes away on the relay's thread; wait for the refusal.
    TestSupport::runUntil(
        [&] {
            int again = connectTo("127.0.0.1", started.port);
            if (again >= 0)
                close(again);
            return again < 0;
        },
        std::chrono::seconds(10), "the cancelled listener to refuse connections");
}

TEST_F(TLSRelayTest, ListensOnTheIPv4LoopbackAddressOnly) {
    TlsTestServer mac(chain, key, TlsTestServer::Mode::Echo);
    auto started = startRelay("127.0.0.1", mac.port(), pinOf(authority));
    ASSERT_NE(started.port, 0);
    int fd = connectTo("127.0.0.1", started.port);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
    // Bound to 127.0.0.1 itself: neither another loopback address nor IPv6 reaches it.
    EXPECT_EQ(connectTo("127.0.0.2", started.port), -1);
    EXPECT_EQ(connectTo("::1", started.port), -1);
}

// The relay reads the next chunk only after the last one was handed over, so
// a Mac that reads nothing stops the client after the sockets' buffers fill:
// what is in flight does not grow with what the client tries to send.
TEST_F(TLSRelayTest, ASlowMacHoldsTheClientBack) {
    TlsTestServer mac(chain, key, TlsTestServer::Mode::Stall);
    auto started = startRelay("127.0.0.1", mac.port(), pinOf(authority));
    int fd = connectTo("127.0.0.1", started.port);
    ASSERT_GE(fd, 0);
    TestSupport::runUntil([&] { return mac.handshakes.load() == 1; }, std::chrono::seconds(10),
                          "the handshake");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<char> chunk(1 << 16, 'x');
    size_t accepted = 0;
    int stalls = 0;
    // Keep offering data until the writes have stalled for a while in a row.
    TestSupport::runUntil(
        [&] {
            ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) {
                accepted += static_cast<size_t>(n);
                stalls = 0;
            } else {
                ++stalls;
            }
            return stalls > 50 || accepted > (256u << 20);
        },
        std::chrono::seconds(30), "the client's writes to stall");
    close(fd);
    EXPECT_LT(accepted, 64u << 20) << "bytes taken while the Mac read nothing";
}

TEST_F(TLSRelayLifecycle, AListenerCancelledBeforeTheStartMakesTheStartFail) {
    auto made = TLSRelay::create("127.0.0.1", 9, PinnedTrust{"pin"});
    ASSERT_TRUE(made.ok());
    made.value()->cancelListener();
    auto started = TestSupport::syncWait(made.value()->start());
    ASSERT_FALSE(started.ok());
    EXPECT_TRUE(Platform::errorIs(started.error(), TLSRelayError::Stopped));
}

TEST_F(TLSRelayLifecycle, PortsOutsideTheTCPRangeAreRefused) {
    for (int64_t port : {int64_t(-1), int64_t(65536)}) {
        auto made = TLSRelay::create("127.0.0.1", port, PinnedTrust{"pin"});
        ASSERT_FALSE(made.ok());
        EXPECT_TRUE(Platform::errorIs(made.error(), TLSRelayError::BadPort));
    }
}

} // namespace
