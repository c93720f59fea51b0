#include "Support/LoopbackPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cerrno>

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
