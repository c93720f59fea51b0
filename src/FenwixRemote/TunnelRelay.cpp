#include "FenwixRemote/TunnelRelay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace Fenwix {

namespace {
constexpr size_t ReadChunk = 64 * 1024;
} // namespace

SocketEndpoint::~SocketEndpoint() {
    if (m_fd >= 0)
        close(m_fd);
}

long SocketEndpoint::read(char* buffer, size_t capacity) {
    ssize_t n = recv(m_fd, buffer, capacity, 0);
    if (n > 0)
        return n;
    if (n == 0)
        return Eof;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : Failed;
}

long SocketEndpoint::write(const char* data, size_t length) {
    ssize_t n = send(m_fd, data, length, MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : Failed;
}

void SocketEndpoint::shutdownWrite() {
    shutdown(m_fd, SHUT_WR);
}

void SocketEndpoint::abort() {
    linger reset{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

ChannelEndpoint::~ChannelEndpoint() {
    if (m_channel)
        ssh_channel_free(m_channel);
}

long ChannelEndpoint::read(char* buffer, size_t capacity) {
    int n = ssh_channel_read_nonblocking(m_channel, buffer, static_cast<uint32_t>(capacity), 0);
    if (n > 0)
        return n;
    if (n == SSH_EOF)
        return Eof;
    if (n < 0)
        return Failed;
    if (ssh_channel_is_eof(m_channel) || ssh_channel_is_closed(m_channel))
        return Eof;
    return 0;
}

long ChannelEndpoint::write(const char* data, size_t length) {
    if (ssh_channel_is_closed(m_channel))
        return Failed;
    uint32_t window = ssh_channel_window_size(m_channel);
    if (window == 0)
        return 0;
    int n = ssh_channel_write(m_channel, data, static_cast<uint32_t>(std::min<size_t>(length, window)));
    return n < 0 ? Failed : n;
}

void ChannelEndpoint::shutdownWrite() {
    ssh_channel_send_eof(m_channel);
}

void ByteQueue::consume(size_t length) {
    m_head += length;
    if (m_head == m_bytes.size()) {
        m_bytes.clear();
        m_head = 0;
    } else if (m_head > 64 * 1024 && m_head > m_bytes.size() / 2) {
        m_bytes.erase(0, m_head);
        m_head = 0;
    }
}

bool relay(TunnelConnection& c, size_t bufferSize) {
    bool moved = false;
    char chunk[ReadChunk];

    auto carry = [&](RelayEndpoint& from, RelayEndpoint& to, ByteQueue& buffer, bool& fromEof, bool& toShut) {
        while (!fromEof && buffer.size() < bufferSize) {
            long n = from.read(chunk, std::min(sizeof chunk, bufferSize - buffer.size()));
            if (n == RelayEndpoint::Failed) {
                c.dead = c.failed = true;
                return;
            }
            if (n == RelayEndpoint::Eof) {
                fromEof = true;
                break;
            }
            if (n == 0)
                break;
            buffer.append(chunk, static_cast<size_t>(n));
            moved = true;
        }
        while (!buffer.empty()) {
            long n = to.write(buffer.data(), buffer.size());
            if (n == RelayEndpoint::Failed) {
                c.dead = c.failed = true;
                return;
            }
            if (n == 0)
                break;
            buffer.consume(static_cast<size_t>(n));
            moved = true;
        }
        if (fromEof && buffer.empty() && !toShut) {
            to.shutdownWrite();
            toShut = true;
        }
    };

    carry(*c.local, *c.remote, c.toRemote, c.localEof, c.remoteShut);
    if (!c.dead)
        carry(*c.remote, *c.local, c.toLocal, c.remoteEof, c.localShut);
    if (c.localShut && c.remoteShut)
        c.dead = true;
    return moved;
}

} // namespace Fenwix
