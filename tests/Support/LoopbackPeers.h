#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/GLibPtr.h"

namespace TestSupport {

// A TCP server on 127.0.0.1 (port 0) with a thread per connection: it echoes
// what it reads, or sends `sourceBytes` bytes of a known pattern and closes.
class LoopbackPeer {
  public:
    explicit LoopbackPeer(std::optional<size_t> sourceBytes = std::nullopt);
    ~LoopbackPeer();
    int port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    // Bytes written so far by the source connections.
    size_t sent() const { return m_sent.load(); }
    static char patternByte(size_t index) { return static_cast<char>('a' + index % 23); }

  private:
    void serve(int fd);
    std::optional<size_t> m_source;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<size_t> m_sent{0};
    std::mutex m_mutex;
    std::vector<int> m_open;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

// A blocking client socket with a 10-second limit on every wait.
class TestClient {
  public:
    explicit TestClient(int port);
    ~TestClient();
    bool connected() const { return m_fd >= 0; }
    bool send(const std::string& bytes);
    // Reads exactly n bytes; fewer when the peer closes or the wait runs out.
    std::string read(size_t n);
    // Reads until the peer closes; `error` tells a reset or time-out from a clean end.
    std::string readToEnd(bool* error = nullptr);
    // Reads and counts until the peer closes, keeping nothing.
    size_t drain(bool* error = nullptr);
    // True when the peer has closed (read gives end of file).
    bool closedByPeer();
    void shutdownWrite();
    int fd() const { return m_fd; }

  private:
    int m_fd = -1;
};

// A TCP listener on a loopback address ("127.0.0.1" or "::1") that accepts
// connections on the main context and never says a word, as a hung host
// does. port() is 0 when it could not listen.
class SilentListener {
  public:
    explicit SilentListener(const std::string& address, uint16_t port = 0);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    uint16_t port() const { return m_port; }
    size_t accepted() const { return m_connections.size(); }

  private:
    Platform::GRef<GSocketService> m_service;
    std::vector<Platform::GRef<GSocketConnection>> m_connections;
    uint16_t m_port = 0;
};

// A WebSocket server on 127.0.0.1 that takes one connection and writes the
// text messages it is given straight to the socket, from a thread of its
// own, as a hub in another process would: the socket's buffers pace it, and
// a message is written from the pieces it was given, never copied, so a
// burst of one large text sent many times costs the test that text once.
// It answers no ping and reads the client's messages only to record them.
class WebSocketSender {
  public:
    using Piece = std::shared_ptr<const std::string>;

    WebSocketSender();
    ~WebSocketSender();
    WebSocketSender(const WebSocketSender&) = delete;
    WebSocketSender& operator=(const WebSocketSender&) = delete;

    // "ws://127.0.0.1:<port>" + path; every path leads to the one connection.
    std::string url(const std::string& path) const;
    // Queues one text message, the pieces joined in order; written once the
    // client has connected, after every message queued before it.
    void sendText(std::vector<Piece> pieces);
    void sendText(std::string text) { sendText({std::make_shared<const std::string>(std::move(text))}); }
    // How many queued messages the socket has taken so far.
    size_t written() const { return m_written.load(); }
    // The client's text messages so far, unmasked, oldest first.
    std::vector<std::string> received() const;

  private:
    void serve();
    void readMessages();

    int m_listener = -1;
    int m_port = 0;
    std::atomic<int> m_client{-1};
    std::atomic<size_t> m_written{0};
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::vector<Piece>> m_queue;
    std::vector<std::string> m_received;
    std::thread m_writer;
    std::thread m_reader;
};

// A loopback port that nothing listens on (at the moment of asking).
int unusedLoopbackPort();

// The SOCKS5 handshake of a client with user name and password; answers the
// 10-byte reply, or the method choice and authentication result when those
// are not 05 02 and 01 00.
std::string socksConnect(TestClient& client, const std::string& password, const std::string& host,
                         uint16_t port, const std::string& earlyBytes = "");

} // namespace TestSupport
