#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// A TLS server on a loopback address for the relay's tests and benchmark,
// written with OpenSSL and blocking sockets on threads of its own, so that it
// runs beside the relay's thread without the test's main loop.
class TlsTestServer {
  public:
    enum class Mode {
        Echo,  // sends back what it reads until the client ends
        Send,  // after the first bytes it reads, sends `sendBytes` of pattern() and closes
        Stall, // completes the handshake, then reads nothing
    };
    TlsTestServer(const std::string& chainPem, const std::string& keyPem, Mode mode,
                  const std::string& address = "127.0.0.1");
    ~TlsTestServer();

    uint16_t port() const { return m_port; }
    size_t sendBytes = 0;
    std::atomic<int> handshakes{0};
    std::atomic<int> failedHandshakes{0};

    // The byte at offset i of every transfer.
    static char pattern(size_t i) { return static_cast<char>((i * 31 + 7) & 0xff); }

  private:
    void acceptLoop();
    void serve(int fd);

    Mode m_mode;
    void* m_ctx = nullptr;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<int> m_fds;
};

// A blocking TCP connection to address:port with a 30-second limit on each
// read and write; -1 when refused.
int connectTo(const std::string& address, uint16_t port);
bool sendAll(int fd, const char* data, size_t size);

} // namespace TestSupport
