#include "FenwixBrowserKit/Links/TLSRelay.h"

#include <gio/gio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"

namespace Fenwix {

namespace {
constexpr size_t kChunk = 65536;
// What one direction moves before it lets the relay's other pairs run.
constexpr size_t kTurn = 1u << 20;
std::atomic<int> relayThreadCount{0};
} // namespace

int TLSRelay::runningThreads() {
    return relayThreadCount.load();
}

struct TLSRelay::Core : std::enable_shared_from_this<TLSRelay::Core> {
    struct Pair;

    std::string host;
    uint16_t port = 0;
    PinnedTrust trust;
    Platform::GRef<GMainContext> context;
    Platform::GRef<GMainLoop> loop;

    // Work for the relay's thread; false once the thread has left its loop
    // (then nothing would run it).
    bool post(std::function<void()> fn) {
        std::lock_guard guard(postLock);
        if (threadEnded)
            return false;
        Platform::postTo(context.get(), std::move(fn));
        return true;
    }
    std::mutex postLock;
    bool threadEnded = false;

    // Relay thread only from here on.
    // The TLS client of every pair: the pin alone decides (see verify()).
    SSL_CTX* tls = nullptr;
    static int verify(X509_STORE_CTX* store, void* data);
    Platform::GRef<GSocketService> service;
    uint16_t boundPort = 0;
    bool listenerCancelled = false;
    std::list<std::unique_ptr<Pair>> pairs;

    Platform::Result<uint16_t> bind();
    SSL_CTX* makeContext();
    void run(std::promise<Platform::Result<uint16_t>>& bound); // on the relay thread
    void startAccepting();
    void cancelListenerNow();
    void accept(GSocketConnection* incoming);
    void finished(Pair* pair);
    void quitWhenIdle() {
        if (listenerCancelled && pairs.empty())
            g_main_loop_quit(loop.get());
    }
};

// One accepted loopback connection and its TLS connection to the Mac. It
// lives through its callbacks: it is freed only once no operation of it is
// pending and both connections are closed.
//
// The TLS side is OpenSSL over the non-blocking socket (with read-ahead, so a
// record takes one system call, not two), driven by the relay's main context.
struct TLSRelay::Core::Pair {
    Core* core;
    Platform::GRef<GSocketConnection> incoming;
    Platform::GRef<GSocketConnection> outgoing; // TCP to the Mac, carrying `ssl`
    SSL* ssl = nullptr;
    bool handshaken = false;
    Platform::GRef<GCancellable> cancellable = Platform::adoptGRef(g_cancellable_new());
    std::array<std::vector<char>, 2> buffers{std::vector<char>(kChunk), std::vector<char>(kChunk)};
    int pending = 0;
    int closesLeft = 0;
    bool closing = false;

    // One direction's pump: its chunk (`filled` bytes read, `sent` of them
    // written), whether its source has ended, and the source it waits on.
    struct Step {
        Pair* pair;
        int direction; // 0: page to Mac, 1: Mac to page
        size_t filled = 0;
        size_t sent = 0;
        bool ended = false;
        Platform::GRef<GSource> wait;
    };
    std::array<Step, 2> steps{Step{this, 0}, Step{this, 1}};
    Platform::GRef<GSource> handshakeWait;

    ~Pair() {
        if (ssl)
            SSL_free(ssl);
    }

    void connect();
    static void onConnected(GObject* client, GAsyncResult* result, gpointer data);
    void handshake();
    // What a TLS call that could not finish waits for: the socket readable or writable, or nothing (failed).
    std::optional<GIOCondition> tlsWait(int result);
    void pump(Step& step);
    // Moves what it can for one direction; false when it must wait (its wait is set) or the pair closed.
    bool readPlain(Step& step);
    bool readTLS(Step& step);
    bool writePlain(Step& step);
    bool writeTLS(Step& step);
    void waitOn(Step& step, GSource* source, GSourceFunc callback);
    void waitPlain(Step& step, bool writable);
    void waitSocket(Platform::GRef<GSource>& slot, GIOCondition condition, GSourceFunc callback,
                    gpointer data);
    void waitForTurn(Step& step);
    static gboolean ready(Step* step);
    static gboolean onPlainReady(GObject*, gpointer step) { return ready(static_cast<Step*>(step)); }
    static gboolean onSocketReady(GSocket*, GIOCondition, gpointer step) {
        return ready(static_cast<Step*>(step));
    }
    static gboolean onTurn(gpointer step) { return ready(static_cast<Step*>(step)); }
    static gboolean onHandshakeReady(GSocket*, GIOCondition, gpointer data);
    static void onClosed(GObject* stream, GAsyncResult* result, gpointer data);
    // A pending operation ended; false when the pair is closing (nothing more to do).
    bool settle() {
        --pending;
        if (closing) {
            finishIfIdle();
            return false;
        }
        return true;
    }
    void close() {
        if (closing)
            return;
        closing = true;
        for (auto* wait : {&steps[0].wait, &steps[1].wait, &handshakeWait}) {
            if (*wait) {
                g_source_destroy(wait->get());
                wait->reset();
            }
        }
        g_cancellable_cancel(cancellable.get());
        finishIfIdle();
    }
    void finishIfIdle();
};

Platform::Result<uint16_t> TLSRelay::Core::bind() {
    service = Platform::adoptGRef(g_socket_service_new());
    // A new service accepts at once; the handler comes with start().
    g_socket_service_stop(service.get());
    auto loopback = Platform::adoptGRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = Platform::adoptGRef(g_inet_socket_address_new(loopback.get(), 0));
    GSocketAddress* effective = nullptr;
    Platform::GErrorOut error;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &effective, error.out()))
        return error.toError();
    const auto bound = Platform::adoptGRef(effective);
    boundPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    return boundPort;
}

void TLSRelay::Core::run(std::promise<Platform::Result<uint16_t>>& bound) {
    g_main_context_push_thread_default(context.get());
    auto result = bind();
    const bool ok = result.ok();
    bound.set_value(std::move(result));
    if (ok) {
        tls = makeContext();
        g_main_loop_run(loop.get());
    }
    if (service) {
        g_signal_handlers_disconnect_by_data(service.get(), this);
        g_socket_service_stop(service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
        service.reset();
    }
    // Pairs hold their own references to the context.
    SSL_CTX_free(tls);
    tls = nullptr;
    {
        std::lock_guard guard(postLock);
        threadEnded = true;
    }
    // Run what was posted before, and let closes and cancellations finish their callbacks.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
}

void TLSRelay::Core::startAccepting() {
    g_signal_connect(service.get(), "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
                         static_cast<Core*>(data)->accept(connection);
                         return TRUE;
                     }),
                     this);
    g_socket_service_start(service.get());
}

void TLSRelay::Core::cancelListenerNow() {
    if (listenerCancelled)
        return;
    listenerCancelled = true;
    if (service) {
        g_socket_service_stop(service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
    }
    quitWhenIdle();
}

void TLSRelay::Core::accept(GSocketConnection* incoming) {
    if (listenerCancelled)
        return;
    auto pair = std::make_unique<Pair>();
    pair->core = this;
    pair->incoming = Platform::retainGRef(incoming);
    Pair* raw = pair.get();
    pairs.push_back(std::move(pair));
    raw->connect();
}

void TLSRelay::Core::finished(Pair* pair) {
    pairs.remove_if([pair](const auto& p) { return p.get() == pair; });
    quitWhenIdle();
}

SSL_CTX* TLSRelay::Core::makeContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return nullptr;
    // The chain is judged by the pin alone, with the pinned certificate as the only anchor.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, &Core::verify, this);
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A Mac that ends its side without a close_notify has still ended it.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    return context;
}

int TLSRelay::Core::verify(X509_STORE_CTX* store, void* data) {
    auto* core = static_cast<Core*>(data);
    std::vector<std::vector<uint8_t>> chain;
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
    for (int i = 0; sent && i < sk_X509_num(sent); ++i) {
        unsigned char* der = nullptr;
        const int size = i2d_X509(sk_X509_value(sent, i), &der);
        if (size <= 0)
            continue;
        chain.emplace_back(der, der + size);
        OPENSSL_free(der);
    }
    if (chain.empty()) {
        if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
            unsigned char* der = nullptr;
            const int size = i2d_X509(leaf, &der);
            if (size > 0)
                chain.emplace_back(der, der + size);
            OPENSSL_free(der);
        }
    }
    if (core->trust.evaluate(chain, core->host))
        return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
}

void TLSRelay::Core::Pair::connect() {
    auto client = Platform::adoptGRef(g_socket_client_new());
    auto address = Platform::adoptGRef(g_network_address_new(core->host.c_str(), core->port));
    ++pending;
    g_socket_client_connect_async(client.get(), G_SOCKET_CONNECTABLE(address.get()), cancellable.get(),
                                  &Pair::onConnected, this);
}

void TLSRelay::Core::Pair::onConnected(GObject* client, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Pair*>(data);
    Platform::GErrorOut error;
    auto tcp =
        Platform::adoptGRef(g_socket_client_connect_finish(G_SOCKET_CLIENT(client), result, error.out()));
    if (!self->settle())
        return;
    if (!tcp)
        return self->close();
    self->outgoing = tcp;
    if (!self->core->tls || !(self->ssl = SSL_new(self->core->tls)))
        return self->close();
    // An address is the peer's identity as such (no server name is sent for it).
    if (!g_hostname_is_ip_address(self->core->host.c_str()))
        SSL_set_tlsext_host_name(self->ssl, self->core->host.c_str());
    // The socket stays GIO's (it closes it); OpenSSL only reads and writes it.
    SSL_set_fd(self->ssl, g_socket_get_fd(g_socket_connection_get_socket(tcp.get())));
    SSL_set_connect_state(self->ssl);
    self->handshake();
}

std::optional<GIOCondition> TLSRelay::Core::Pair::tlsWait(int result) {
    const int reason = SSL_get_error(ssl, result);
    ERR_clear_error();
    if (reason == SSL_ERROR_WANT_READ)
        return G_IO_IN;
    if (reason == SSL_ERROR_WANT_WRITE)
        return G_IO_OUT;
    return std::nullopt;
}

void TLSRelay::Core::Pair::handshake() {
    const int result = SSL_do_handshake(ssl);
    if (result == 1) {
        handshaken = true;
        pump(steps[0]);
        if (!closing)
            pump(steps[1]);
        return;
    }
    auto condition = tlsWait(result);
    if (!condition)
        return close();
    waitSocket(handshakeWait, *condition, G_SOURCE_FUNC(&Pair::onHandshakeReady), this);
}

gboolean TLSRelay::Core::Pair::onHandshakeReady(GSocket*, GIOCondition, gpointer data) {
    auto* self = static_cast<Pair*>(data);
    self->handshakeWait.reset();
    self->handshake();
    return G_SOURCE_REMOVE;
}

// Moves bytes with non-blocking reads and writes for as long as both sides
// take them, and only then waits (on the side that would block) through the
// relay's main context. Each direction holds one chunk of at most 64 KiB: it
// reads again only once the chunk has been written, so a slow side holds the
// other back and memory does not grow with the transfer.
void TLSRelay::Core::Pair::pump(Step& step) {
    size_t moved = 0;
    while (!closing) {
        if (step.sent < step.filled) {
            const size_t before = step.sent;
            if (!(step.direction == 0 ? writeTLS(step) : writePlain(step)))
                return;
            moved += step.sent - before;
            if (step.sent == step.filled)
                step.sent = step.filled = 0;
            // A pair that never blocks must not keep the thread from the others.
            if (moved >= kTurn && step.filled == 0)
                return waitForTurn(step);
            continue;
        }
        // The end of either stream ends both, once the last bytes were handed over.
        if (step.ended)
            return close();
        if (!(step.direction == 0 ? readPlain(step) : readTLS(step)))
            return;
    }
}

bool TLSRelay::Core::Pair::readPlain(Step& step) {
    auto* input = G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(G_IO_STREAM(incoming.get())));
    char* buffer = buffers[step.direction].data();
    while (step.filled < kChunk) {
        Platform::GErrorOut error;
        const gssize n = g_pollable_input_stream_read_nonblocking(input, buffer + step.filled,
                                                                  kChunk - step.filled, nullptr, error.out());
        if (n > 0) {
            step.filled += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            step.ended = true;
            return true;
        }
        if (error.get() && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            if (step.filled > 0)
                return true;
            waitPlain(step, false);
            return false;
        }
        close();
        return false;
    }
    return true;
}

// Takes what is already decrypted or arrived, up to the chunk, before any of it is written.
bool TLSRelay::Core::Pair::readTLS(Step& step) {
    char* buffer = buffers[step.direction].data();
    while (step.filled < kChunk) {
        const int n = SSL_read(ssl, buffer + step.filled, static_cast<int>(kChunk - step.filled));
        if (n > 0) {
            step.filled += static_cast<size_t>(n);
            continue;
        }
        if (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN) {
            ERR_clear_error();
            step.ended = true;
            return true;
        }
        auto condition = tlsWait(n);
        if (!condition) {
            close();
            return false;
        }
        if (step.filled > 0)
            return true;
        waitSocket(step.wait, *condition, G_SOURCE_FUNC(&Pair::onSocketReady), &step);
        return false;
    }
    return true;
}

bool TLSRelay::Core::Pair::writePlain(Step& step) {
    auto* output = G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(G_IO_STREAM(incoming.get())));
    Platform::GErrorOut error;
    const gssize n = g_pollable_output_stream_write_nonblocking(
        output, buffers[step.direction].data() + step.sent, step.filled - step.sent, nullptr, error.out());
    if (n >= 0) {
        step.sent += static_cast<size_t>(n);
        return true;
    }
    if (error.get() && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK))
        waitPlain(step, true);
    else
        close();
    return false;
}

bool TLSRelay::Core::Pair::writeTLS(Step& step) {
    const int n =
        SSL_write(ssl, buffers[step.direction].data() + step.sent, static_cast<int>(step.filled - step.sent));
    if (n > 0) {
        step.sent += static_cast<size_t>(n);
        return true;
    }
    auto condition = tlsWait(n);
    if (!condition) {
        close();
        return false;
    }
    waitSocket(step.wait, *condition, G_SOURCE_FUNC(&Pair::onSocketReady), &step);
    return false;
}

void TLSRelay::Core::Pair::waitOn(Step& step, GSource* source, GSourceFunc callback) {
    g_source_set_callback(source, callback, &step, nullptr);
    g_source_attach(source, core->context.get());
    step.wait = Platform::adoptGRef(source);
}

void TLSRelay::Core::Pair::waitPlain(Step& step, bool writable) {
    GIOStream* stream = G_IO_STREAM(incoming.get());
    GSource* source = writable ? g_pollable_output_stream_create_source(
                                     G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(stream)), nullptr)
                               : g_pollable_input_stream_create_source(
                                     G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(stream)), nullptr);
    waitOn(step, source, G_SOURCE_FUNC(&Pair::onPlainReady));
}

void TLSRelay::Core::Pair::waitSocket(Platform::GRef<GSource>& slot, GIOCondition condition,
                                      GSourceFunc callback, gpointer data) {
    GSource* source = g_socket_create_source(g_socket_connection_get_socket(outgoing.get()),
                                             GIOCondition(condition | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, core->context.get());
    slot = Platform::adoptGRef(source);
}

void TLSRelay::Core::Pair::waitForTurn(Step& step) {
    waitOn(step, g_idle_source_new(), &Pair::onTurn);
}

gboolean TLSRelay::Core::Pair::ready(Step* step) {
    step->wait.reset();
    step->pair->pump(*step);
    return G_SOURCE_REMOVE;
}

void TLSRelay::Core::Pair::finishIfIdle() {
    if (pending > 0 || closesLeft > 0)
        return;
    closesLeft = outgoing ? 2 : 1;
    g_io_stream_close_async(G_IO_STREAM(incoming.get()), G_PRIORITY_DEFAULT, nullptr, &Pair::onClosed, this);
    if (outgoing)
        g_io_stream_close_async(G_IO_STREAM(outgoing.get()), G_PRIORITY_DEFAULT, nullptr, &Pair::onClosed,
                                this);
}

void TLSRelay::Core::Pair::onClosed(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Pair*>(data);
    g_io_stream_close_finish(G_IO_STREAM(stream), result, nullptr);
    if (--self->closesLeft == 0)
        self->core->finished(self);
}

Platform::Result<std::unique_ptr<TLSRelay>> TLSRelay::create(std::string host, int64_t port,
                                                             PinnedTrust trust) {
    if (port < 0 || port > 65535)
        return TLSRelayError::BadPort;
    auto core = std::make_shared<Core>();
    core->host = std::move(host);
    core->port = static_cast<uint16_t>(port);
    core->trust = std::move(trust);
    core->context = Platform::adoptGRef(g_main_context_new());
    core->loop = Platform::adoptGRef(g_main_loop_new(core->context.get(), FALSE));
    auto bound = std::make_shared<std::promise<Platform::Result<uint16_t>>>();
    auto future = bound->get_future();
    // The thread holds the core until its loop ends: after the listener is
    // cancelled and the last pair has finished.
    ++relayThreadCount;
    std::thread([core, bound]() {
        pthread_setname_np(pthread_self(), "tls-relay");
        core->run(*bound);
        // OpenSSL's per-thread state (its random generators) would otherwise be
        // freed only after the count says the thread is gone.
        OPENSSL_thread_stop();
        --relayThreadCount;
    }).detach();
    auto result = future.get();
    TRY(result);
    return std::unique_ptr<TLSRelay>(new TLSRelay(std::move(core)));
}

TLSRelay::~TLSRelay() {
    cancelListener();
}

void TLSRelay::cancelListener() {
    m_core->post([core = m_core]() { core->cancelListenerNow(); });
}

Platform::Task<Platform::Result<uint16_t>> TLSRelay::start() {
    Platform::Completion<uint16_t> ready;
    GMainContext* current = g_main_context_get_thread_default();
    auto waiter = Platform::retainGRef(current ? current : g_main_context_default());
    const bool posted = m_core->post([core = m_core, ready, waiter]() mutable {
        std::optional<uint16_t> port;
        if (!core->listenerCancelled) {
            core->startAccepting();
            port = core->boundPort;
        }
        // The completion is settled on the waiter's own context.
        Platform::postTo(waiter.get(), [ready = std::move(ready), port]() {
            if (port)
                ready.resolve(*port);
            else
                ready.fail(Platform::errorOf(TLSRelayError::Stopped));
        });
    });
    if (!posted)
        ready.fail(Platform::errorOf(TLSRelayError::Stopped));
    co_return co_await ready.wait();
}

} // namespace Fenwix
