#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FenwixRemote/SOCKSHandler.h"
#include "FenwixRemote/SSHIdentity.h"
#include "Platform/Error.h"

namespace Fenwix {

// The SSH session's own failures; Failed carries libssh's description.
enum class SSHClientError { Failed = 1, KeyRefused = 2 };
inline const char* errorDomain(SSHClientError) {
    return "SSHClientError";
}
inline const char* errorMessage(SSHClientError e) {
    return e == SSHClientError::KeyRefused
               ? "The Mac refused this browser's SSH key. Add the browser's public "
                 "key to the authorized keys of that user on the Mac."
               : "The SSH connection failed.";
}

// A command run on the Mac; Failed carries its exit status.
enum class SSHCommandError { Failed = 1, OutputTooLarge = 2, NoStatus = 3 };
inline const char* errorDomain(SSHCommandError) {
    return "SSHCommand";
}
inline const char* errorMessage(SSHCommandError e) {
    switch (e) {
    case SSHCommandError::Failed:
        return "The command on the Mac failed.";
    case SSHCommandError::OutputTooLarge:
        return "The command's output on the Mac was larger than 16 MB.";
    case SSHCommandError::NoStatus:
        return "The command on the Mac ended without a status.";
    }
    return "The command on the Mac failed.";
}

// A local port of the tunnel that could not listen; the text names the port and the system's reason.
enum class TunnelListenerError { Failed = 1 };
inline const char* errorDomain(TunnelListenerError) {
    return "TunnelListener";
}
inline const char* errorMessage(TunnelListenerError) {
    return "Couldn't listen on 127.0.0.1.";
}

// Work handed to the engine's thread from other threads. Kept apart from the
// engine so that a helper thread that outlives the engine can still post (its
// work is then dropped).
struct TunnelMailbox {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    int wakeFd = -1;
    bool closed = false;
    // False when the engine is gone: the job was not queued.
    bool post(std::function<void()> job);
};

class RelayEndpoint;
struct TunnelConnection;

// The one thread of a tunnel and everything that runs on it: the SSH session,
// the loopback listeners, their accepted connections, the SSH channels and the
// relays between them. Other threads reach it only through post(); every
// member function but post() runs on the engine's thread.
class TunnelEngine {
  public:
    using RouteRule = std::function<SOCKSRoute(const std::string& host)>;

    TunnelEngine(std::string socksPassword, RouteRule route);
    // Ends the thread; everything still open closes with it.
    ~TunnelEngine();
    TunnelEngine(const TunnelEngine&) = delete;
    TunnelEngine& operator=(const TunnelEngine&) = delete;

    void post(std::function<void()> job) { m_mailbox->post(std::move(job)); }
    bool isConnected() const { return m_connected.load(); }

    // Makes the TCP connection and the SSH key exchange; answers the server's
    // host key as OpenSSH public-key text. Blocks the engine's thread.
    Platform::Result<std::string> open(const std::string& host, int port, const std::string& username);
    // Logs in with the identity, then turns the session over to the event loop.
    Platform::Result<void> authenticate(const SSHIdentity& identity);
    // A loopback listener; `remotePort` 0 makes it the SOCKS listener, any
    // other value a forward to that port on the Mac.
    Platform::Result<int> listen(int localPort, int remotePort);
    void exec(std::string line, std::function<void(Platform::Result<std::string>)> done);
    void stop();

    // The largest output of a command run with exec().
    static constexpr size_t MaxExecOutput = 16 * 1024 * 1024;
    // Bytes buffered per direction of a relay before reading that side stops.
    static constexpr size_t RelayBufferSize = 256 * 1024;

  private:
    struct Listener {
        int fd;
        int remotePort;
    };
    struct PendingOpen {
        uint64_t connection;
        ssh_channel channel;
        std::string host;
        int port;
    };
    struct ExecOperation;

    void run();
    void runJobs();
    bool service();
    void acceptConnections(Listener& listener);
    void startOpen(TunnelConnection& connection, const std::string& host, int port, SOCKSRoute route);
    void finishOpen(uint64_t id, std::unique_ptr<RelayEndpoint> remote);
    bool pumpOpens();
    bool pumpExecs();
    bool pump(TunnelConnection& connection);
    void closeConnection(uint64_t id);
    void connectionLost();
    void failPending();
    void syncInterests();
    void watch(int fd, short events);
    void unwatch(int fd);
    bool isReady(int fd) const;

    std::shared_ptr<TunnelMailbox> m_mailbox;
    std::string m_socksPassword;
    RouteRule m_route;
    ssh_event m_event = nullptr;
    ssh_session m_session = nullptr;
    bool m_sessionWatched = false;
    std::atomic<bool> m_connected{false};
    bool m_quit = false;
    std::vector<Listener> m_listeners;
    std::map<uint64_t, std::unique_ptr<TunnelConnection>> m_connections;
    uint64_t m_nextConnection = 1;
    std::list<PendingOpen> m_opens;
    std::list<std::unique_ptr<ExecOperation>> m_execs;
    std::map<int, short> m_watched;
    // The watched descriptors poll reported ready on this turn of the loop.
    std::vector<int> m_ready;
    std::thread m_thread;
};

} // namespace Fenwix
