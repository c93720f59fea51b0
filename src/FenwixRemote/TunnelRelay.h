#pragma once

#include <libssh/libssh.h>

#include <cstddef>
#include <memory>
#include <string>

#include "FenwixRemote/SOCKSHandler.h"

namespace Fenwix {

// One end of a relayed connection: a socket or an SSH channel, non-blocking.
class RelayEndpoint {
  public:
    static constexpr long Eof = -1;
    static constexpr long Failed = -2;

    virtual ~RelayEndpoint() = default;
    // Bytes read (> 0), 0 when none are ready, Eof or Failed.
    virtual long read(char* buffer, size_t capacity) = 0;
    // Bytes written (0 when the other side cannot take any now) or Failed.
    virtual long write(const char* data, size_t length) = 0;
    virtual void shutdownWrite() = 0;
    // The descriptor to poll, or -1 when the SSH session's own polling covers it.
    virtual int pollFd() const { return -1; }
};

class SocketEndpoint final : public RelayEndpoint {
  public:
    explicit SocketEndpoint(int fd) : m_fd(fd) {}
    ~SocketEndpoint() override;
    long read(char* buffer, size_t capacity) override;
    long write(const char* data, size_t length) override;
    void shutdownWrite() override;
    int pollFd() const override { return m_fd; }
    // Closes with a reset, so the peer sees an error rather than a clean end.
    void abort();

  private:
    int m_fd;
};

class ChannelEndpoint final : public RelayEndpoint {
  public:
    explicit ChannelEndpoint(ssh_channel channel) : m_channel(channel) {}
    ~ChannelEndpoint() override;
    long read(char* buffer, size_t capacity) override;
    long write(const char* data, size_t length) override;
    void shutdownWrite() override;

  private:
    ssh_channel m_channel;
};

// Bytes waiting to be written, taken from the front without moving the rest.
class ByteQueue {
  public:
    size_t size() const { return m_bytes.size() - m_head; }
    bool empty() const { return size() == 0; }
    const char* data() const { return m_bytes.data() + m_head; }
    void append(const char* bytes, size_t length) { m_bytes.append(bytes, length); }
    void append(const std::string& bytes) { m_bytes.append(bytes); }
    void consume(size_t length);

  private:
    std::string m_bytes;
    size_t m_head = 0;
};

// A connection accepted on a loopback listener: first its SOCKS handshake
// (forwards skip it), then the wait for its remote end, then the relay.
struct TunnelConnection {
    enum class Phase { Handshake, Opening, Relaying, Closing };

    uint64_t id = 0;
    Phase phase = Phase::Handshake;
    std::unique_ptr<SocketEndpoint> local;
    std::unique_ptr<RelayEndpoint> remote;
    std::unique_ptr<SOCKSHandler> socks;
    ByteQueue toLocal;
    ByteQueue toRemote;
    bool localEof = false;
    bool remoteEof = false;
    bool localShut = false;
    bool remoteShut = false;
    bool dead = false;
    // Ended by a failure: the local end is reset, not closed cleanly.
    bool failed = false;
};

// Moves what each side has to the other, holding back reading a side while
// the other side's buffer is full. Returns whether any byte moved.
bool relay(TunnelConnection& connection, size_t bufferSize);

} // namespace Fenwix
