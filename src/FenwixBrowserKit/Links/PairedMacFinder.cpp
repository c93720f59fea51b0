#include "FenwixBrowserKit/Links/PairedMacFinder.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <map>

#include "Platform/MainContext.h"

namespace Fenwix {

namespace {

constexpr const char* kPinKey = "f";

struct ServiceKey {
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    std::string name;
    std::string type;
    std::string domain;
    auto tie() const { return std::tie(interface, protocol, name, type, domain); }
    bool operator<(const ServiceKey& o) const { return tie() < o.tie(); }
};

// The host text of a resolved address: IPv4 dotted, IPv6 in its text form,
// nothing for a link-local IPv6 address (it needs a zone to be reached).
std::optional<std::string> addressText(const AvahiAddress* address) {
    if (!address)
        return std::nullopt;
    if (address->proto == AVAHI_PROTO_INET6) {
        const uint8_t* a = address->data.ipv6.address;
        if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80)
            return std::nullopt;
    } else if (address->proto != AVAHI_PROTO_INET) {
        return std::nullopt;
    }
    char text[AVAHI_ADDRESS_STR_MAX];
    if (!avahi_address_snprint(text, sizeof text, address))
        return std::nullopt;
    return std::string(text);
}

} // namespace

// One resolution attempt: the first of found, failure and deadline decides.
struct Attempt {
    Platform::Completion<std::optional<std::string>> done;
    Platform::GRef<GMainContext> waiter;
    std::atomic<bool> given{false};
    void give(std::optional<std::string> host) {
        if (given.exchange(true))
            return;
        Platform::postTo(waiter.get(), [done = done, host]() { done.resolve(host); });
    }
};

struct PairedMacFinder::State {
    // Everything below is guarded by the threaded poll's lock, which Avahi
    // holds while it runs our callbacks on its thread.
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    std::map<ServiceKey, AvahiServiceResolver*> reading; // services whose TXT is being read
    std::map<ServiceKey, std::string> pinOfService;
    std::map<std::string, ServiceKey> services; // pin to service
    std::map<AvahiServiceResolver*, std::shared_ptr<Attempt>> attempts;

    struct Lock {
        AvahiThreadedPoll* poll;
        explicit Lock(AvahiThreadedPoll* p) : poll(p) { avahi_threaded_poll_lock(poll); }
        ~Lock() { avahi_threaded_poll_unlock(poll); }
    };

    State() {
        poll = avahi_threaded_poll_new();
        if (poll)
            avahi_threaded_poll_start(poll);
    }
    ~State() {
        if (!poll)
            return;
        avahi_threaded_poll_stop(poll);
        for (auto& [resolver, attempt] : attempts) {
            avahi_service_resolver_free(resolver);
            attempt->give(std::nullopt);
        }
        for (auto& [key, resolver] : reading)
            avahi_service_resolver_free(resolver);
        if (browser)
            avahi_service_browser_free(browser);
        if (client)
            avahi_client_free(client);
        avahi_threaded_poll_free(poll);
    }

    void dropBrowser() {
        // The failed browser goes; the next resolution starts a new one.
        if (browser)
            avahi_service_browser_free(browser);
        browser = nullptr;
    }

    // Caller holds the lock.
    void startBrowsing() {
        if (!poll)
            return;
        if (!client) {
            int error = 0;
            client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
                                      &State::clientChanged, this, &error);
            if (!client)
                return;
        }
        if (!browser)
            browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, ServiceType,
                                                nullptr, AvahiLookupFlags(0), &State::browsed, this);
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* data) {
        auto* self = static_cast<State*>(data);
        if (state == AVAHI_CLIENT_FAILURE && self->client == client) {
            self->dropBrowser();
        }
    }

    void forget(const ServiceKey& key) {
        if (auto r = reading.find(key); r != reading.end()) {
            avahi_service_resolver_free(r->second);
            reading.erase(r);
        }
        if (auto p = pinOfService.find(key); p != pinOfService.end()) {
            auto s = services.find(p->second);
            if (s != services.end() && !(s->second < key) && !(key < s->second))
                services.erase(s);
            pinOfService.erase(p);
        }
    }

    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<State*>(data);
        if (event == AVAHI_BROWSER_FAILURE) {
            self->dropBrowser();
            return;
        }
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE)
            return;
        ServiceKey key{interface, protocol, name, type, domain};
        self->forget(key);
        if (event == AVAHI_BROWSER_REMOVE)
            return;
        // The pin is in the TXT record, which only a resolver reads.
        AvahiServiceResolver* resolver =
            avahi_service_resolver_new(self->client, interface, protocol, name, type, domain,
                                       AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &State::readTXT, self);
        if (resolver)
            self->reading[key] = resolver;
    }

    static void readTXT(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                        const char*, const AvahiAddress*, uint16_t, AvahiStringList* txt,
                        AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<State*>(data);
        ServiceKey key{interface, protocol, name, type, domain};
        auto it = self->reading.find(key);
        if (it == self->reading.end() || it->second != resolver)
            return;
        self->reading.erase(it);
        if (event == AVAHI_RESOLVER_FOUND) {
            char* pinKey = nullptr;
            char* value = nullptr;
            size_t size = 0;
            if (AvahiStringList* entry = avahi_string_list_find(txt, kPinKey);
                entry && avahi_string_list_get_pair(entry, &pinKey, &value, &size) == 0) {
                if (value && size > 0) {
                    std::string pin(value, size);
                    self->pinOfService[key] = pin;
                    self->services[pin] = key; // of several with one pin, the last seen stays
                }
                avahi_free(pinKey);
                avahi_free(value);
            }
        }
        avahi_service_resolver_free(resolver);
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                         const AvahiAddress* address, uint16_t, AvahiStringList*, AvahiLookupResultFlags,
                         void* data) {
        auto* self = static_cast<State*>(data);
        auto it = self->attempts.find(resolver);
        if (it == self->attempts.end())
            return;
        auto attempt = it->second;
        self->attempts.erase(it);
        attempt->give(event == AVAHI_RESOLVER_FOUND ? addressText(address) : std::nullopt);
        avahi_service_resolver_free(resolver);
    }
};

PairedMacFinder::PairedMacFinder(Platform::Settings& settings, Platform::Clock& clock)
    : m_settings(settings), m_clock(clock), m_state(std::make_shared<State>()) {}

PairedMacFinder::~PairedMacFinder() = default;

size_t PairedMacFinder::knownServices() const {
    if (!m_state->poll)
        return 0;
    State::Lock lock(m_state->poll);
    return m_state->services.size();
}

namespace {

Platform::Task<void> giveNothingAfter(Platform::Clock& clock, std::chrono::milliseconds timeout,
                                      std::shared_ptr<Attempt> attempt,
                                      Platform::CancellationToken finished) {
    const bool elapsed = co_await clock.sleep(timeout, finished);
    if (elapsed)
        attempt->give(std::nullopt);
    co_return;
}

} // namespace

Platform::Task<std::optional<std::string>> PairedMacFinder::resolve(std::string pin,
                                                                    std::chrono::milliseconds timeout) {
    auto state = m_state;
    if (!state->poll)
        co_return std::nullopt;
    std::optional<ServiceKey> key;
    {
        State::Lock lock(state->poll);
        state->startBrowsing();
        if (auto it = state->services.find(pin); it != state->services.end())
            key = it->second;
    }
    if (!key)
        co_return std::nullopt;

    for (AvahiProtocol version : {AVAHI_PROTO_INET, AVAHI_PROTO_UNSPEC}) {
        auto attempt = std::make_shared<Attempt>();
        GMainContext* current = g_main_context_get_thread_default();
        attempt->waiter = Platform::retainGRef(current ? current : g_main_context_default());
        AvahiServiceResolver* resolver = nullptr;
        {
            State::Lock lock(state->poll);
            if (state->client)
                resolver = avahi_service_resolver_new(
                    state->client, key->interface, key->protocol, key->name.c_str(), key->type.c_str(),
                    key->domain.c_str(), version, AvahiLookupFlags(0), &State::resolved, state.get());
            if (resolver)
                state->attempts[resolver] = attempt;
        }
        if (!resolver)
            continue;
        Platform::CancellationToken finished;
        Platform::spawn(giveNothingAfter(m_clock, timeout, attempt, finished));
        auto waiting = attempt->done.wait();
        auto host = co_await waiting;
        finished.cancel();
        {
            // A deadline leaves the resolver running: end it.
            State::Lock lock(state->poll);
            if (auto it = state->attempts.find(resolver); it != state->attempts.end()) {
                state->attempts.erase(it);
                avahi_service_resolver_free(resolver);
            }
        }
        if (host.ok() && host.value())
            co_return host.value();
    }
    co_return std::nullopt;
}

void PairedMacFinder::remember(const std::vector<std::string>& hosts, const std::string& deviceId) {
    Platform::assertMainThread("PairedMacFinder::remember");
    if (hosts.empty())
        return;
    const auto key = hostsKey(deviceId);
    if (m_settings.get<std::vector<std::string>>(key).value_or(std::vector<std::string>{}) == hosts)
        return;
    // What was found, kept for a faster next find; the settings log a failed write.
    (void)m_settings.set(key, hosts);
}

} // namespace Fenwix
