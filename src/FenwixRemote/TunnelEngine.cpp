#include "FenwixRemote/TunnelEngine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "FenwixRemote/TunnelConnect.h"
#include "FenwixRemote/TunnelError.h"
#include "FenwixRemote/TunnelRelay.h"

namespace Fenwix {

namespace {

// A fixed list, so that a server always presents the same kind of host key
// and its pin stays comparable from one connection to the next.
constexpr const char* HostKeyAlgorithms =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256";
constexpr int IdleWaitMs = 1000;
// The AES-GCM ciphers first: with the processor's AES instructions they carry
// bulk page loads fastest.
constexpr const char* Ciphers = "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
                                "aes128-ctr,aes256-ctr";

Platform::Error sshError(ssh_session session, const std::string& what) {
    std::string detail = session ? ssh_get_error(session) : "";
    return Platform::errorOf(SSHClientError::Failed, detail.empty() ? what : what + ": " + detail);
}

Platform::Error notConnected() {
    return Platform::errorOf(TunnelError::NotConnected);
}

// Notes which descriptors poll found ready. A listener or the wake-up
// descriptor is read only then: an accept4 or read that finds nothing still
// costs a system call (and accept4 a socket it then frees) on every turn of
// a busy relay. libssh also polls these descriptors while a channel read
// waits for packets, so one turn can report a descriptor many times.
int noteReady(socket_t fd, int, void* list) {
    auto& ready = *static_cast<std::vector<int>*>(list);
    if (std::find(ready.begin(), ready.end(), fd) == ready.end())
        ready.push_back(fd);
    return 0;
}

// sshd leaves Nagle's algorithm on for a connection that only forwards, so
// the second of two small packets (a short response and its channel's end)
// waits for the acknowledgement of the first, which the kernel delays by up
// to 40 ms: every short response through the tunnel took that long. Linux
// leaves quick acknowledgement mode on its own, so this is asked for again
// on each turn of the loop.
void acknowledgeAtOnce(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

bool TunnelMailbox::post(std::function<void()> job) {
    std::lock_guard lock(mutex);
    if (closed)
        return false;
    jobs.push_back(std::move(job));
    uint64_t one = 1;
    [[maybe_unused]] auto written = write(wakeFd, &one, sizeof one);
    return true;
}

struct TunnelEngine::ExecOperation {
    enum class Stage { Open, Request, Read, Finish };
    ssh_channel channel = nullptr;
    std::string line;
    Stage stage = Stage::Open;
    std::string output;
    std::function<void(Platform::Result<std::string>)> done;

    ~ExecOperation() {
        if (channel)
            ssh_channel_free(channel);
    }
    void finish(Platform::Result<std::string> result) {
        if (auto callback = std::exchange(done, nullptr))
            callback(std::move(result));
    }
};

TunnelEngine::TunnelEngine(std::string socksPassword, RouteRule route)
    : m_mailbox(std::make_shared<TunnelMailbox>()), m_socksPassword(std::move(socksPassword)),
      m_route(std::move(route)) {
    m_mailbox->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_event = ssh_event_new();
    watch(m_mailbox->wakeFd, POLLIN);
    m_thread = std::thread([this] { run(); });
}

TunnelEngine::~TunnelEngine() {
    post([this] { m_quit = true; });
    m_thread.join();
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->closed = true;
        m_mailbox->jobs.clear();
    }
    ssh_event_free(m_event);
    close(m_mailbox->wakeFd);
}

void TunnelEngine::run() {
    bool busy = false;
    while (!m_quit) {
        m_ready.clear();
        ssh_event_dopoll(m_event, busy ? 0 : IdleWaitMs);
        if (isReady(m_mailbox->wakeFd)) {
            uint64_t count;
            [[maybe_unused]] auto drained = read(m_mailbox->wakeFd, &count, sizeof count);
        }
        runJobs();
        if (m_quit)
            break;
        if (m_connected)
            acknowledgeAtOnce(ssh_get_fd(m_session));
        busy = service();
        syncInterests();
    }
    stop();
    // Work posted meanwhile still answers (with "not connected").
    runJobs();
    for (auto& [fd, events] : m_watched)
        ssh_event_remove_fd(m_event, fd);
    m_watched.clear();
}

void TunnelEngine::runJobs() {
    while (true) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mailbox->mutex);
            if (m_mailbox->jobs.empty())
                return;
            job = std::move(m_mailbox->jobs.front());
            m_mailbox->jobs.pop_front();
        }
        job();
    }
}

Platform::Result<std::string> TunnelEngine::open(const std::string& host, int port,
                                                 const std::string& username) {
    if (m_session)
        return sshError(nullptr, "The tunnel was already used");
    ConnectError failure;
    int fd = connectTCP(host, port, ConnectTimeLimitSeconds * 1000, failure);
    if (fd < 0)
        return Platform::errorOf(TunnelError::Unreachable, connectFailureMessage(failure));

    m_session = ssh_new();
    long timeout = ConnectTimeLimitSeconds;
    int no = 0;
    unsigned int portNumber = static_cast<unsigned int>(port);
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &portNumber);
    ssh_options_set(m_session, SSH_OPTIONS_USER, username.c_str());
    ssh_options_set(m_session, SSH_OPTIONS_FD, &fd);
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &timeout);
    // Host keys are pinned in the settings, never in OpenSSH's files.
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(m_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(m_session, SSH_OPTIONS_HOSTKEYS, HostKeyAlgorithms);
    ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_C_S, Ciphers);
    ssh_options_set(m_session, SSH_OPTIONS_CIPHERS_S_C, Ciphers);
    ssh_set_blocking(m_session, 1);
    if (ssh_connect(m_session) != SSH_OK) {
        auto error = sshError(m_session, "The SSH connection to " + host + " failed");
        stop();
        return error;
    }
    ssh_key key = nullptr;
    char* base64 = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK ||
        ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK) {
        ssh_key_free(key);
        auto error = sshError(m_session, "The Mac sent no usable host key");
        stop();
        return error;
    }
    std::string text = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + base64;
    ssh_string_free_char(base64);
    ssh_key_free(key);
    return text;
}

Platform::Result<void> TunnelEngine::authenticate(const SSHIdentity& identity) {
    if (!m_session)
        return notConnected();
    SecretBytes pem = identity.openSSHPrivateKey();
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(pem.bytes().c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
        stop();
        return SSHIdentityError::InvalidKey;
    }
    int rc = ssh_userauth_publickey(m_session, nullptr, key);
    ssh_key_free(key);
    if (rc != SSH_AUTH_SUCCESS) {
        auto error = rc == SSH_AUTH_DENIED ? Platform::errorOf(SSHClientError::KeyRefused)
                                           : sshError(m_session, "SSH login failed");
        stop();
        return error;
    }
    ssh_set_blocking(m_session, 0);
    ssh_event_add_session(m_event, m_session);
    m_sessionWatched = true;
    m_connected = true;
    return {};
}

Platform::Result<int> TunnelEngine::listen(int localPort, int remotePort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Platform::errorOf(TunnelListenerError::Failed, strerror(errno));
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(localPort));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        int error = errno;
        close(fd);
        return Platform::errorOf(TunnelListenerError::Failed, "Couldn't listen on 127.0.0.1 port " +
                                                                  std::to_string(localPort) + ": " +
                                                                  strerror(error));
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_listeners.push_back({fd, remotePort});
    watch(fd, POLLIN);
    return static_cast<int>(ntohs(address.sin_port));
}

void TunnelEngine::exec(std::string line, std::function<void(Platform::Result<std::string>)> done) {
    if (!m_connected) {
        done(notConnected());
        return;
    }
    auto operation = std::make_unique<ExecOperation>();
    operation->channel = ssh_channel_new(m_session);
    operation->line = std::move(line);
    operation->done = std::move(done);
    if (!operation->channel) {
        operation->finish(sshError(m_session, "Couldn't open an SSH channel"));
        return;
    }
    m_execs.push_back(std::move(operation));
    pumpExecs();
}

void TunnelEngine::stop() {
    for (auto& listener : m_listeners) {
        unwatch(listener.fd);
        close(listener.fd);
    }
    m_listeners.clear();
    failPending();
    if (m_session) {
        if (m_sessionWatched)
            ssh_event_remove_session(m_event, m_session);
        m_sessionWatched = false;
        ssh_disconnect(m_session);
        ssh_free(m_session);
        m_session = nullptr;
    }
    m_connected = false;
}

void TunnelEngine::failPending() {
    for (auto& [id, connection] : m_connections)
        connection->failed = true;
    while (!m_connections.empty())
        closeConnection(m_connections.begin()->first);
    for (auto& open : m_opens)
        ssh_channel_free(open.channel);
    m_opens.clear();
    auto execs = std::move(m_execs);
    m_execs.clear();
    for (auto& operation : execs)
        operation->finish(notConnected());
}

void TunnelEngine::connectionLost() {
    m_connected = false;
    failPending();
    if (m_sessionWatched)
        ssh_event_remove_session(m_event, m_session);
    m_sessionWatched = false;
}

bool TunnelEngine::service() {
    if (m_connected &&
        (!ssh_is_connected(m_session) || (ssh_get_status(m_session) & (SSH_CLOSED | SSH_CLOSED_ERROR))))
        connectionLost();
    bool busy = false;
    for (auto& listener : m_listeners)
        if (isReady(listener.fd))
            acceptConnections(listener);
    busy |= pumpOpens();
    busy |= pumpExecs();
    std::vector<uint64_t> finished;
    for (auto& [id, connection] : m_connections) {
        busy |= pump(*connection);
        if (connection->dead)
            finished.push_back(id);
    }
    for (auto id : finished)
        closeConnection(id);
    return busy;
}

void TunnelEngine::acceptConnections(Listener& listener) {
    while (true) {
        int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_unique<TunnelConnection>();
        connection->id = m_nextConnection++;
        connection->local = std::make_unique<SocketEndpoint>(fd);
        auto& stored = *m_connections.emplace(connection->id, std::move(connection)).first->second;
        if (listener.remotePort == 0) {
            stored.socks = std::make_unique<SOCKSHandler>(m_socksPassword, m_route);
        } else {
            // Nothing is read from a forwarded connection before its channel is open.
            stored.phase = TunnelConnection::Phase::Opening;
            startOpen(stored, "127.0.0.1", listener.remotePort, SOCKSRoute::Tunnel);
        }
    }
}

void TunnelEngine::startOpen(TunnelConnection& connection, const std::string& host, int port,
                             SOCKSRoute route) {
    uint64_t id = connection.id;
    if (route == SOCKSRoute::Direct) {
        // Name lookup and connect block, so they run on a helper thread that
        // hands the socket back (or closes it when the tunnel is gone).
        std::weak_ptr<TunnelMailbox> mailbox = m_mailbox;
        std::thread([this, mailbox, id, host, port] {
            ConnectError failure;
            int fd = connectTCP(host, port, ConnectTimeLimitSeconds * 1000, failure);
            // The socket closes with the job should the engine drop it unrun.
            std::shared_ptr<int> socket(new int(fd), [](int* owned) {
                if (*owned >= 0)
                    close(*owned);
                delete owned;
            });
            if (auto box = mailbox.lock()) {
                box->post([this, id, socket] {
                    int connected = std::exchange(*socket, -1);
                    if (connected >= 0)
                        setNonBlocking(connected);
                    finishOpen(id, connected >= 0 ? std::make_unique<SocketEndpoint>(connected) : nullptr);
                });
            }
        }).detach();
        return;
    }
    if (!m_connected) {
        finishOpen(id, nullptr);
        return;
    }
    ssh_channel channel = ssh_channel_new(m_session);
    if (!channel) {
        finishOpen(id, nullptr);
        return;
    }
    m_opens.push_back({id, channel, host, port});
}

bool TunnelEngine::pumpOpens() {
    bool progressed = false;
    for (auto it = m_opens.begin(); it != m_opens.end();) {
        int rc = ssh_channel_open_forward(it->channel, it->host.c_str(), it->port, "127.0.0.1", 0);
        if (rc == SSH_AGAIN) {
            ++it;
            continue;
        }
        progressed = true;
        PendingOpen open = *it;
        it = m_opens.erase(it);
        if (rc == SSH_OK) {
            finishOpen(open.connection, std::make_unique<ChannelEndpoint>(open.channel));
        } else {
            ssh_channel_free(open.channel);
            finishOpen(open.connection, nullptr);
        }
    }
    return progressed;
}

void TunnelEngine::finishOpen(uint64_t id, std::unique_ptr<RelayEndpoint> remote) {
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return; // the local end went away meanwhile; the remote end closes here
    auto& connection = *found->second;
    if (!remote) {
        if (connection.socks) {
            connection.toLocal.append(SOCKSHandler::reply(SOCKSHandler::ConnectionRefused));
            connection.phase = TunnelConnection::Phase::Closing;
        } else {
            connection.dead = true;
        }
        return;
    }
    connection.remote = std::move(remote);
    if (connection.socks) {
        connection.toLocal.append(SOCKSHandler::reply(SOCKSHandler::Succeeded));
        connection.toRemote.append(connection.socks->takeEarlyBytes());
        connection.socks.reset();
    }
    connection.phase = TunnelConnection::Phase::Relaying;
}

bool TunnelEngine::pumpExecs() {
    bool progressed = false;
    char chunk[16 * 1024];
    for (auto it = m_execs.begin(); it != m_execs.end();) {
        auto& op = **it;
        bool again = true;
        while (again && op.done) {
            again = false;
            switch (op.stage) {
            case ExecOperation::Stage::Open: {
                int rc = ssh_channel_open_session(op.channel);
                if (rc == SSH_OK) {
                    op.stage = ExecOperation::Stage::Request;
                    again = true;
                } else if (rc == SSH_ERROR) {
                    op.finish(sshError(m_session, "Couldn't open an SSH session"));
                }
                break;
            }
            case ExecOperation::Stage::Request: {
                int rc = ssh_channel_request_exec(op.channel, op.line.c_str());
                if (rc == SSH_OK) {
                    op.stage = ExecOperation::Stage::Read;
                    again = true;
                } else if (rc == SSH_ERROR) {
                    op.finish(sshError(m_session, "The Mac didn't run the command"));
                }
                break;
            }
            case ExecOperation::Stage::Read: {
                int n = ssh_channel_read_nonblocking(op.channel, chunk, sizeof chunk, 0);
                if (n > 0) {
                    if (op.output.size() + static_cast<size_t>(n) > MaxExecOutput) {
                        op.finish(Platform::errorOf(SSHCommandError::OutputTooLarge));
                        break;
                    }
                    op.output.append(chunk, static_cast<size_t>(n));
                    progressed = again = true;
                    break;
                }
                if (n < 0 && n != SSH_EOF) {
                    op.finish(sshError(m_session, "The command's channel failed"));
                    break;
                }
                // Standard error is not collected, but it must not block the channel's window.
                while (ssh_channel_read_nonblocking(op.channel, chunk, sizeof chunk, 1) > 0)
                    progressed = true;
                if (n == SSH_EOF || ssh_channel_is_eof(op.channel) || ssh_channel_is_closed(op.channel)) {
                    op.stage = ExecOperation::Stage::Finish;
                    again = true;
                }
                break;
            }
            case ExecOperation::Stage::Finish: {
                int status = ssh_channel_get_exit_status(op.channel);
                if (status == 0) {
                    op.finish(std::move(op.output));
                } else if (status > 0) {
                    op.finish(Platform::errorOf(SSHCommandError::Failed,
                                                "The command on the Mac failed with exit status " +
                                                    std::to_string(status) + "."));
                } else if (ssh_channel_is_closed(op.channel) || !m_connected) {
                    op.finish(Platform::errorOf(SSHCommandError::NoStatus));
                }
                break;
            }
            }
        }
        if (!op.done) {
            progressed = true;
            it = m_execs.erase(it);
        } else {
            ++it;
        }
    }
    return progressed;
}

bool TunnelEngine::pump(TunnelConnection& c) {
    using Phase = TunnelConnection::Phase;
    bool moved = false;
    if (c.phase == Phase::Handshake) {
        char chunk[4096];
        long n = c.local->read(chunk, sizeof chunk);
        if (n < 0) {
            c.dead = true;
            return true;
        }
        if (n > 0) {
            moved = true;
            auto actions = c.socks->receive(std::string_view(chunk, static_cast<size_t>(n)));
            c.toLocal.append(actions.write);
            if (actions.close)
                c.phase = Phase::Closing;
            else if (actions.connect) {
                c.phase = Phase::Opening;
                startOpen(c, actions.connect->host, actions.connect->port, actions.connect->route);
            }
        }
    }
    if (c.phase == Phase::Relaying)
        return relay(c, RelayBufferSize) || moved;
    while (!c.toLocal.empty() && !c.dead) {
        long n = c.local->write(c.toLocal.data(), c.toLocal.size());
        if (n < 0)
            c.dead = true;
        if (n <= 0)
            break;
        c.toLocal.consume(static_cast<size_t>(n));
        moved = true;
    }
    if (c.phase == Phase::Closing && c.toLocal.empty())
        c.dead = true;
    return moved;
}

void TunnelEngine::closeConnection(uint64_t id) {
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    auto& connection = *found->second;
    if (connection.failed)
        connection.local->abort();
    unwatch(connection.local->pollFd());
    if (connection.remote && connection.remote->pollFd() >= 0)
        unwatch(connection.remote->pollFd());
    m_connections.erase(found);
}

void TunnelEngine::syncInterests() {
    using Phase = TunnelConnection::Phase;
    for (auto& [id, connection] : m_connections) {
        auto& c = *connection;
        short local = 0;
        short remote = 0;
        switch (c.phase) {
        case Phase::Handshake:
            local = POLLIN;
            break;
        case Phase::Opening:
            break;
        case Phase::Relaying:
            if (!c.localEof && c.toRemote.size() < RelayBufferSize)
                local |= POLLIN;
            if (!c.remoteEof && c.toLocal.size() < RelayBufferSize)
                remote |= POLLIN;
            if (!c.toRemote.empty())
                remote |= POLLOUT;
            break;
        case Phase::Closing:
            break;
        }
        if (!c.toLocal.empty())
            local |= POLLOUT;
        watch(c.local->pollFd(), local);
        if (c.remote && c.remote->pollFd() >= 0)
            watch(c.remote->pollFd(), remote);
    }
}

void TunnelEngine::watch(int fd, short events) {
    auto found = m_watched.find(fd);
    if (found != m_watched.end()) {
        if (found->second == events)
            return;
        ssh_event_remove_fd(m_event, fd);
        m_watched.erase(found);
    }
    if (events == 0)
        return;
    ssh_event_add_fd(m_event, fd, events, &noteReady, &m_ready);
    m_watched[fd] = events;
}

bool TunnelEngine::isReady(int fd) const {
    return std::find(m_ready.begin(), m_ready.end(), fd) != m_ready.end();
}

void TunnelEngine::unwatch(int fd) {
    if (m_watched.erase(fd))
        ssh_event_remove_fd(m_event, fd);
}

} // namespace Fenwix
