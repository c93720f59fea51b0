#include "FenwixRemote/Tunnel.h"

#include <glib.h>
#include <openssl/rand.h>

#include "FenwixRemote/TunnelEngine.h"
#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"

namespace Fenwix {

namespace {

std::string makeSOCKSPassword() {
    std::string bytes(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    SecretBytes owned(std::move(bytes));
    return base64Encode(owned.bytes());
}

} // namespace

// Runs `start` on the tunnel's thread and resumes the awaiting task on its own
// context once `start` has called its reply (exactly once; the engine answers
// every pending call, also when it shuts down).
template <typename T> class Tunnel::LoopCall {
  public:
    using Reply = std::function<void(T)>;
    using Start = std::function<void(Reply)>;

    LoopCall(TunnelEngine& engine, Start start) : m_engine(engine), m_start(std::move(start)) {}
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        GMainContext* context = g_main_context_get_thread_default();
        auto target = Platform::retainGRef(context ? context : g_main_context_default());
        m_engine.post([this, handle, target] {
            m_start([this, handle, target](T value) {
                m_result.emplace(std::move(value));
                Platform::postTo(target.get(), [handle] { handle.resume(); });
            });
        });
    }
    T await_resume() { return std::move(*m_result); }

  private:
    TunnelEngine& m_engine;
    Start m_start;
    std::optional<T> m_result;
};

std::shared_ptr<Tunnel> Tunnel::create(Target target, SSHTrust trust) {
    return std::shared_ptr<Tunnel>(new Tunnel(std::move(target), trust));
}

Tunnel::Tunnel(Target target, SSHTrust trust)
    : m_target(std::move(target)), m_trust(trust), m_socksPassword(makeSOCKSPassword()) {
    m_engine = std::make_unique<TunnelEngine>(m_socksPassword,
                                              [this](const std::string& host) { return route(host); });
}

Tunnel::~Tunnel() {
    m_engine.reset();
}

bool Tunnel::isConnected() const {
    return m_engine->isConnected();
}

std::optional<int> Tunnel::socksPort() const {
    int port = m_socksPort.load();
    if (port == 0)
        return std::nullopt;
    return port;
}

void Tunnel::setAllowRule(AllowRule rule) {
    std::lock_guard lock(m_allowLock);
    m_allowRule = std::move(rule);
}

SOCKSRoute Tunnel::route(const std::string& host) const {
    AllowRule rule;
    {
        std::lock_guard lock(m_allowLock);
        rule = m_allowRule;
    }
    return rule ? rule(host) : SOCKSRoute::Refuse;
}

Platform::Task<Platform::Result<void>> Tunnel::connect() {
    auto self = shared_from_this();
    Platform::assertMainThread("Tunnel::connect");
    if (m_connectCalled)
        co_return Platform::errorOf(TunnelError::ConnectsOnce);
    m_connectCalled = true;
    TunnelEngine* engine = m_engine.get();
    Target target = m_target;

    // The identity comes from the keyring, whose calls block: the tunnel's
    // thread has nothing else to do yet. The identity then stays on that thread.
    auto identity = std::make_shared<std::optional<SSHIdentity>>();
    KeyStore* keys = &m_trust.keys;
    LoopCall<Platform::Result<std::string>> handshake(*engine, [engine, keys, identity, target](auto reply) {
        auto key = keys->privateKey();
        if (!key) {
            reply(key.takeError());
            return;
        }
        identity->emplace(std::move(key).value());
        reply(engine->open(target.host, target.port, target.username));
    });
    auto hostKey = co_await handshake;
    CO_TRY(hostKey);

    // The host key is checked after the key exchange and before the identity is offered.
    HostKeyPinner pinner(m_trust.knownHosts, KnownHosts::pinName(target.host, target.port));
    if (auto trusted = pinner.validate(hostKey.value()); !trusted) {
        LoopCall<bool> hangUp(*engine, [engine, identity](auto reply) {
            identity->reset();
            engine->stop();
            reply(true);
        });
        co_await hangUp;
        co_return trusted.takeError();
    }

    LoopCall<Platform::Result<int>> login(*engine, [engine, identity](auto reply) {
        auto loggedIn = engine->authenticate(**identity);
        identity->reset();
        if (!loggedIn) {
            reply(loggedIn.takeError());
            return;
        }
        reply(engine->listen(0, 0));
    });
    auto port = co_await login;
    CO_TRY(port);
    m_socksPort = port.value();
    co_return Platform::Result<void>();
}

Platform::Task<Platform::Result<std::string>> Tunnel::exec(std::string line) {
    auto self = shared_from_this();
    TunnelEngine* engine = m_engine.get();
    LoopCall<Platform::Result<std::string>> call(
        *engine,
        [engine, line = std::move(line)](auto reply) mutable { engine->exec(std::move(line), reply); });
    auto output = co_await call;
    if (!output)
        co_return output;
    // The output is text; invalid UTF-8 is repaired rather than refused.
    const Platform::GOwnedString valid(
        g_utf8_make_valid(output.value().data(), static_cast<gssize>(output.value().size())));
    co_return std::string(valid.get());
}

Platform::Task<Platform::Result<int>> Tunnel::forward(int port) {
    auto self = shared_from_this();
    TunnelEngine* engine = m_engine.get();
    LoopCall<Platform::Result<int>> call(*engine, [engine, port](auto reply) {
        if (!engine->isConnected()) {
            reply(Platform::errorOf(TunnelError::NotConnected));
            return;
        }
        auto same = engine->listen(port, port);
        reply(same ? std::move(same) : engine->listen(0, port));
    });
    co_return co_await call;
}

Platform::Task<void> Tunnel::stop() {
    auto self = shared_from_this();
    TunnelEngine* engine = m_engine.get();
    LoopCall<bool> call(*engine, [engine](auto reply) {
        engine->stop();
        reply(true);
    });
    co_await call;
    m_socksPort = 0;
}

} // namespace Fenwix
