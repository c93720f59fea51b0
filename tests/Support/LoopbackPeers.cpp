#include "Support/LoopbackPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace TestSupport {

SilentListener::SilentListener(const std::string& address, uint16_t port) {
    m_service = Platform::adoptGRef(g_socket_service_new());
    auto inet = Platform::adoptGRef(g_inet_address_new_from_string(address.c_str()));
    auto socketAddress = Platform::adoptGRef(g_inet_socket_address_new(inet.get(), port));
    GSocketAddress* effective = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(m_service.get()), socketAddress.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &effective,
                                       nullptr))
        return;
    m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_signal_connect(m_service.get(), "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
                         static_cast<SilentListener*>(self)->m_connections.push_back(
                             Platform::retainGRef(connection));
                         return TRUE;
                     }),
                     this);
    g_socket_service_start(m_service.get());
}

SilentListener::~SilentListener() {
    g_socket_service_stop(m_service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    g_signal_handlers_disconnect_by_data(m_service.get(), this);
}

namespace {

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The handshake's answer to a key: Base64 of the SHA-1 of the key and the protocol's GUID.
std::string acceptKey(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA1);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(joined.data()), gssize(joined.size()));
    guint8 digest[20];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, length);
    std::string out(encoded);
    g_free(encoded);
    return out;
}

} // namespace

WebSocketSender::WebSocketSender() {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listener, 4);
    socklen_t length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_writer = std::thread([this] { serve(); });
}

WebSocketSender::~WebSocketSender() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    shutdown(m_listener, SHUT_RDWR);
    if (int fd = m_client.load(); fd >= 0)
        shutdown(fd, SHUT_RDWR);
    m_writer.join();
    if (m_reader.joinable())
        m_reader.join();
    close(m_listener);
    if (int fd = m_client.load(); fd >= 0)
        close(fd);
}

std::string WebSocketSender::url(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(m_port) + path;
}

void WebSocketSender::sendText(std::vector<Piece> pieces) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(pieces));
    }
    m_wake.notify_all();
}

std::vector<std::string> WebSocketSender::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void WebSocketSender::serve() {
    int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    m_client = fd;
    if (m_stopping) // the destructor may have looked before the client was known
        shutdown(fd, SHUT_RDWR);
    // The upgrade request, up to its empty line; the client sends nothing more before the answer.
    std::string request;
    char c = 0;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16 * 1024) {
        if (::recv(fd, &c, 1, 0) != 1)
            return;
        request += c;
    }
    std::string lower = request;
    for (char& ch : lower)
        ch = static_cast<char>(g_ascii_tolower(ch));
    const std::string name = "sec-websocket-key:";
    size_t at = lower.find(name);
    if (at == std::string::npos)
        return;
    size_t end = request.find("\r\n", at);
    std::string key = request.substr(at + name.size(), end - at - name.size());
    key.erase(0, key.find_first_not_of(' '));
    key.erase(key.find_last_not_of(' ') + 1);
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                               acceptKey(key) + "\r\n\r\n";
    if (!sendAll(fd, answer.data(), answer.size()))
        return;
    m_reader = std::thread([this] { readMessages(); });

    while (true) {
        std::vector<Piece> pieces;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            pieces = std::move(m_queue.front());
            m_queue.pop_front();
        }
        uint64_t size = 0;
        for (const auto& piece : pieces)
            size += piece->size();
        // A final text frame, unmasked as a server's are, with the shortest length form.
        std::string header(1, '\x81');
        if (size < 126) {
            header += static_cast<char>(size);
        } else if (size < 65536) {
            header += static_cast<char>(126);
            header += static_cast<char>(size >> 8);
            header += static_cast<char>(size & 0xFF);
        } else {
            header += static_cast<char>(127);
            for (int shift = 56; shift >= 0; shift -= 8)
                header += static_cast<char>((size >> shift) & 0xFF);
        }
        if (!sendAll(fd, header.data(), header.size()))
            return;
        for (const auto& piece : pieces) {
            if (!sendAll(fd, piece->data(), piece->size()))
                return;
        }
        ++m_written;
    }
}

void WebSocketSender::readMessages() {
    const int fd = m_client.load();
    std::string message;
    while (true) {
        unsigned char head[2];
        if (!readAll(fd, reinterpret_cast<char*>(head), 2))
            return;
        const int opcode = head[0] & 0x0F;
        uint64_t size = head[1] & 0x7F;
        if (size >= 126) {
            unsigned char extended[8];
            const size_t bytes = size == 126 ? 2 : 8;
            if (!readAll(fd, reinterpret_cast<char*>(extended), bytes))
                return;
            size = 0;
            for (size_t i = 0; i < bytes; ++i)
                size = (size << 8) | extended[i];
        }
        unsigned char mask[4] = {};
        if ((head[1] & 0x80) && !readAll(fd, reinterpret_cast<char*>(mask), 4))
            return;
        std::string payload(size, '\0');
        if (!readAll(fd, payload.data(), payload.size()))
            return;
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        if (opcode == 0x8)
            return;
        if (opcode == 0x1 || opcode == 0x0)
            message += payload;
        if ((opcode == 0x1 || opcode == 0x0) && (head[0] & 0x80)) {
            std::lock_guard lock(m_mutex);
            m_received.push_back(std::exchange(message, {}));
        }
    }
}

int unusedLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

LoopbackPeer::LoopbackPeer(std::optional<size_t> sourceBytes) : m_source(sourceBytes) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listener, 64);
    socklen_t length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] {
        while (true) {
            int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            ++m_connections;
            std::lock_guard lock(m_mutex);
            m_open.push_back(fd);
            m_threads.emplace_back([this, fd] { serve(fd); });
        }
    });
}

LoopbackPeer::~LoopbackPeer() {
    shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    close(m_listener);
    std::lock_guard lock(m_mutex);
    for (int fd : m_open)
        shutdown(fd, SHUT_RDWR);
    for (auto& thread : m_threads)
        thread.join();
    for (int fd : m_open)
        close(fd);
}

void LoopbackPeer::serve(int fd) {
    if (m_source) {
        // One period longer than a send, so every offset starts a whole block.
        std::string pattern(64 * 1024 + 23, '\0');
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = patternByte(i);
        size_t sent = 0;
        while (sent < *m_source) {
            size_t n = std::min<size_t>(64 * 1024, *m_source - sent);
            ssize_t written = ::send(fd, pattern.data() + sent % 23, n, MSG_NOSIGNAL);
            if (written <= 0)
                return;
            sent += static_cast<size_t>(written);
            m_sent += static_cast<size_t>(written);
        }
        shutdown(fd, SHUT_WR);
        char drain[256];
        while (::recv(fd, drain, sizeof drain, 0) > 0) {
        }
        return;
    }
    char chunk[16 * 1024];
    while (true) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        if (::send(fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
            break;
    }
    shutdown(fd, SHUT_WR);
}

TestClient::TestClient(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

TestClient::~TestClient() {
    if (m_fd >= 0)
        close(m_fd);
}

bool TestClient::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string TestClient::read(size_t n) {
    std::string out;
    char chunk[16 * 1024];
    while (out.size() < n) {
        ssize_t got = ::recv(m_fd, chunk, std::min(sizeof chunk, n - out.size()), 0);
        if (got <= 0)
            break;
        out.append(chunk, static_cast<size_t>(got));
    }
    return out;
}

std::string TestClient::readToEnd(bool* error) {
    std::string out;
    char chunk[64 * 1024];
    while (true) {
        ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got == 0) {
            if (error)
                *error = false;
            return out;
        }
        if (got < 0) {
            if (error)
                *error = true;
            return out;
        }
        out.append(chunk, static_cast<size_t>(got));
    }
}

size_t TestClient::drain(bool* error) {
    size_t total = 0;
    char chunk[64 * 1024];
    while (true) {
        ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            if (error)
                *error = got < 0;
            return total;
        }
        total += static_cast<size_t>(got);
    }
}

bool TestClient::closedByPeer() {
    char byte;
    return ::recv(m_fd, &byte, 1, 0) == 0;
}

void TestClient::shutdownWrite() {
    shutdown(m_fd, SHUT_WR);
}

std::string socksConnect(TestClient& client, const std::string& password, const std::string& host,
                         uint16_t port, const std::string& earlyBytes) {
    std::string request;
    request += std::string{5, 1, 2};
    request += std::string{1, 14} + "fenwix-browser" + char(password.size()) + password;
    request += std::string{5, 1, 0, 3} + char(host.size()) + host + char(port >> 8) + char(port & 0xFF);
    request += earlyBytes;
    client.send(request);
    std::string answer = client.read(2 + 2);
    if (answer != std::string{5, 2, 1, 0})
        return answer;
    return client.read(10);
}

} // namespace TestSupport
