#include "FenwixBrowserKit/Links/TLSRelay.h"

#include <gio/gio.h>

#include <array>
#include <future>
#include <list>
#include <thread>

#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"

namespace Fenwix {

namespace {
constexpr size_t kChunk = 65536;
}

struct TLSRelay::Core : std::enable_shared_from_this<TLSRelay::Core> {
    struct Pair;

    std::string host;
    uint16_t port = 0;
    PinnedTrust trust;
    Platform::GRef<GMainContext> context;
    Platform::GRef<GMainLoop> loop;

    // Relay thread only from here on.
    Platform::GRef<GTlsDatabase> database;
    Platform::GRef<GSocketService> service;
    uint16_t boundPort = 0;
    bool listenerCancelled = false;
    std::list<std::unique_ptr<Pair>> pairs;

    Platform::Result<uint16_t> bind();
    void run(std::promise<Platform::Result<uint16_t>>& bound);  // on the relay thread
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
struct TLSRelay::Core::Pair {
    Core* core;
    Platform::GRef<GSocketConnection> incoming;
    Platform::GRef<GIOStream> outgoing;
    Platform::GRef<GCancellable> cancellable = Platform::adoptGRef(g_cancellable_new());
    std::array<std::vector<char>, 2> buffers{std::vector<char>(kChunk), std::vector<char>(kChunk)};
    int pending = 0;
    int closesLeft = 0;
    bool closing = false;

    struct Step {
        Pair* pair;
        int direction; // 0: page to Mac, 1: Mac to page
    };
    std::array<Step, 2> steps{Step{this, 0}, Step{this, 1}};

    GIOStream* source(int direction) const { return direction == 0 ? G_IO_STREAM(incoming.get()) : outgoing.get(); }
    GIOStream* destination(int direction) const { return direction == 0 ? outgoing.get() : G_IO_STREAM(incoming.get()); }

    void connect();
    static void onConnected(GObject* client, GAsyncResult* result, gpointer data);
    static void onHandshake(GObject* tls, GAsyncResult* result, gpointer data);
    void read(int direction);
    static void onRead(GObject* stream, GAsyncResult* result, gpointer data);
    static void onWritten(GObject* stream, GAsyncResult* result, gpointer data);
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
    boundPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    return boundPort;
}

void TLSRelay::Core::run(std::promise<Platform::Result<uint16_t>>& bound) {
    g_main_context_push_thread_default(context.get());
    auto result = bind();
    const bool ok = result.ok();
    bound.set_value(std::move(result));
    if (ok) {
        database = trust.tlsDatabase();
        g_main_loop_run(loop.get());
    }
    if (service) {
        g_signal_handlers_disconnect_by_data(service.get(), this);
        g_socket_service_stop(service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
        service.reset();
    }
    database.reset();
    // Let closes and cancellations finish their callbacks before the context goes.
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
    auto tcp = Platform::adoptGRef(g_socket_client_connect_finish(G_SOCKET_CLIENT(client), result, error.out()));
    if (!self->settle())
        return;
    if (!tcp)
        return self->close();
    // An address is the peer's identity as such (no server name is sent for
    // it); a name is checked as a name.
    auto identity = addressIdentity(self->core->host, self->core->port);
    if (!identity)
        identity = Platform::adoptGRef(g_network_address_new(self->core->host.c_str(), self->core->port));
    auto tls = Platform::adoptGRef(
        g_tls_client_connection_new(G_IO_STREAM(tcp.get()), G_SOCKET_CONNECTABLE(identity.get()), error.out()));
    if (!tls)
        return self->close();
    // The pinned database alone decides; no system anchors are consulted.
    g_tls_connection_set_database(G_TLS_CONNECTION(tls.get()), self->core->database.get());
    g_tls_connection_set_require_close_notify(G_TLS_CONNECTION(tls.get()), FALSE);
    self->outgoing = tls;
    ++self->pending;
    g_tls_connection_handshake_async(G_TLS_CONNECTION(tls.get()), G_PRIORITY_DEFAULT, self->cancellable.get(),
                                     &Pair::onHandshake, self);
}

void TLSRelay::Core::Pair::onHandshake(GObject* tls, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Pair*>(data);
    Platform::GErrorOut error;
    const bool ok = g_tls_connection_handshake_finish(G_TLS_CONNECTION(tls), result, error.out());
    if (!self->settle())
        return;
    if (!ok)
        return self->close();
    self->read(0);
    self->read(1);
}

void TLSRelay::Core::Pair::read(int direction) {
    ++pending;
    g_input_stream_read_async(g_io_stream_get_input_stream(source(direction)), buffers[direction].data(), kChunk,
                              G_PRIORITY_DEFAULT, cancellable.get(), &Pair::onRead, &steps[direction]);
}

void TLSRelay::Core::Pair::onRead(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* step = static_cast<Step*>(data);
    Pair* self = step->pair;
    Platform::GErrorOut error;
    const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, error.out());
    if (!self->settle())
        return;
    if (count <= 0)
        return self->close(); // end of stream or an error: both sides end
    ++self->pending;
    g_output_stream_write_all_async(g_io_stream_get_output_stream(self->destination(step->direction)),
                                    self->buffers[step->direction].data(), static_cast<gsize>(count),
                                    G_PRIORITY_DEFAULT, self->cancellable.get(), &Pair::onWritten, step);
}

void TLSRelay::Core::Pair::onWritten(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* step = static_cast<Step*>(data);
    Pair* self = step->pair;
    Platform::GErrorOut error;
    const bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, error.out());
    if (!self->settle())
        return;
    if (!ok)
        return self->close();
    // The next read only after this chunk was handed over: one chunk in flight per direction.
    self->read(step->direction);
}

void TLSRelay::Core::Pair::finishIfIdle() {
    if (pending > 0 || closesLeft > 0)
        return;
    closesLeft = outgoing ? 2 : 1;
    g_io_stream_close_async(G_IO_STREAM(incoming.get()), G_PRIORITY_DEFAULT, nullptr, &Pair::onClosed, this);
    if (outgoing)
        g_io_stream_close_async(outgoing.get(), G_PRIORITY_DEFAULT, nullptr, &Pair::onClosed, this);
}

void TLSRelay::Core::Pair::onClosed(GObject* stream, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Pair*>(data);
    g_io_stream_close_finish(G_IO_STREAM(stream), result, nullptr);
    if (--self->closesLeft == 0)
        self->core->finished(self);
}

Platform::Result<std::unique_ptr<TLSRelay>> TLSRelay::create(std::string host, int64_t port, PinnedTrust trust) {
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
    std::thread([core, bound]() {
        pthread_setname_np(pthread_self(), "tls-relay");
        core->run(*bound);
    }).detach();
    auto result = future.get();
    if (!result)
        return result.takeError();
    return std::unique_ptr<TLSRelay>(new TLSRelay(std::move(core)));
}

TLSRelay::~TLSRelay() { cancelListener(); }

void TLSRelay::cancelListener() {
    Platform::postTo(m_core->context.get(), [core = m_core]() { core->cancelListenerNow(); });
}

Platform::Task<Platform::Result<uint16_t>> TLSRelay::start() {
    Platform::Completion<uint16_t> ready;
    GMainContext* current = g_main_context_get_thread_default();
    auto waiter = Platform::retainGRef(current ? current : g_main_context_default());
    Platform::postTo(m_core->context.get(), [core = m_core, ready, waiter]() mutable {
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
    co_return co_await ready.wait();
}

} // namespace Fenwix
