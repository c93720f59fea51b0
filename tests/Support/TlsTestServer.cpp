#include "Support/TlsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace TestSupport {

namespace {

sockaddr_storage addressOf(const std::string& address, uint16_t port, socklen_t& length) {
    sockaddr_storage storage{};
    if (address.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        length = sizeof(sockaddr_in);
    }
    return storage;
}

} // namespace

TlsTestServer::TlsTestServer(const std::string& chainPem, const std::string& keyPem, Mode mode,
                             const std::string& address)
    : m_mode(mode) {
    // OpenSSL writes to a socket the client may have closed.
    ::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* chain = BIO_new_mem_buf(chainPem.data(), static_cast<int>(chainPem.size()));
    X509* leaf = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx, leaf);
    X509_free(leaf);
    while (X509* extra = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr))
        SSL_CTX_add_extra_chain_cert(ctx, extra);
    ERR_clear_error();
    BIO_free(chain);
    BIO* keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    SSL_CTX_use_PrivateKey(ctx, key);
    EVP_PKEY_free(key);
    BIO_free(keyBio);
    m_ctx = ctx;

    socklen_t length = 0;
    auto storage = addressOf(address, 0, length);
    m_listener = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(m_listener, 64) != 0)
        throw std::runtime_error("cannot listen on " + address);
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&storage), &length);
    m_port = ntohs(storage.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    if (pipe(m_wake) != 0)
        throw std::runtime_error("pipe");
    m_acceptor = std::thread([this] { acceptLoop(); });
}

TlsTestServer::~TlsTestServer() {
    m_stopping = true;
    (void)!write(m_wake[1], "x", 1);
    m_acceptor.join();
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_fds)
            shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : m_workers)
        t.join();
    for (int fd : m_fds)
        close(fd);
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_ctx));
}

void TlsTestServer::acceptLoop() {
    while (!m_stopping) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            return;
        int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_fds.push_back(fd);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void TlsTestServer::serve(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(m_ctx));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        ++failedHandshakes;
        SSL_free(ssl);
        return;
    }
    ++handshakes;
    std::vector<char> buffer(65536);
    if (m_mode == Mode::Echo) {
        for (;;) {
            int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0 || SSL_write(ssl, buffer.data(), n) != n)
                break;
        }
    } else if (m_mode == Mode::Send) {
        if (SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size())) > 0) {
            size_t sent = 0;
            while (sent < sendBytes) {
                size_t n = std::min(buffer.size(), sendBytes - sent);
                for (size_t i = 0; i < n; ++i)
                    buffer[i] = pattern(sent + i);
                if (SSL_write(ssl, buffer.data(), static_cast<int>(n)) != static_cast<int>(n))
                    break;
                sent += n;
            }
            SSL_shutdown(ssl);
        }
    } else {
        pollfd wait{m_wake[0], POLLIN, 0};
        poll(&wait, 1, -1);
    }
    SSL_free(ssl);
    shutdown(fd, SHUT_RDWR);
}

int connectTo(const std::string& address, uint16_t port) {
    socklen_t length = 0;
    auto storage = addressOf(address, port, length);
    int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace TestSupport
