// LocalDiscovery's backend over the Avahi daemon: a service browser for
// "_ssh._tcp" on every interface and protocol, and one service resolver per
// looked-up service, all driven by the main context through avahi-glib.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-glib/glib-malloc.h>
#include <avahi-glib/glib-watch.h>
#include <net/if.h>

#include <map>
#include <set>
#include <tuple>

#include "Fenwix_Browser/Model/LocalDiscovery.h"
#include "Platform/MainContext.h"

namespace Fenwix {

namespace {

constexpr const char* ServiceType = "_ssh._tcp";

// Where the browser saw a service: Avahi reports each once per interface and protocol.
struct Sighting {
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    DiscoveredService service;
    auto operator<=>(const Sighting&) const = default;
};

class AvahiDiscoveryBackend final : public DiscoveryBackend {
  public:
    ~AvahiDiscoveryBackend() override { stop(); }

    void start(Events events) override {
        stop();
        m_events = std::move(events);
        m_poll = avahi_glib_poll_new(nullptr, G_PRIORITY_DEFAULT);
        int error = 0;
        // Without AVAHI_CLIENT_NO_FAIL a missing daemon is an error now, not a wait.
        m_client = avahi_client_new(avahi_glib_poll_get(m_poll), AvahiClientFlags(0),
                                    &AvahiDiscoveryBackend::clientChanged, this, &error);
        if (!m_client) {
            stop();
            report(std::string("the Avahi daemon can't be reached (") + avahi_strerror(error) + ")");
            return;
        }
        if (avahi_client_get_state(m_client) == AVAHI_CLIENT_S_RUNNING)
            startBrowsing(m_client);
    }

    void stop() override {
        for (auto& [service, lookup] : m_lookups)
            avahi_service_resolver_free(lookup->resolver);
        m_lookups.clear();
        if (m_browser)
            avahi_service_browser_free(m_browser);
        m_browser = nullptr;
        if (m_client)
            avahi_client_free(m_client);
        m_client = nullptr;
        if (m_poll)
            avahi_glib_poll_free(m_poll);
        m_poll = nullptr;
        m_sightings.clear();
        m_reported.clear();
        m_generation = std::make_shared<char>(0);
    }

    void resolve(const DiscoveredService& service, LookupDone done) override {
        cancel(service);
        // The IPv4 sighting first: its lookup gives the IPv4 address when the Mac has one.
        const Sighting* chosen = nullptr;
        for (const auto& sighting : m_sightings) {
            if (sighting.service != service)
                continue;
            if (!chosen || (sighting.protocol == AVAHI_PROTO_INET && chosen->protocol != AVAHI_PROTO_INET))
                chosen = &sighting;
        }
        if (!m_client || !chosen) {
            done(std::nullopt);
            return;
        }
        auto lookup = std::make_unique<Lookup>();
        lookup->owner = this;
        lookup->service = service;
        lookup->done = std::move(done);
        lookup->resolver =
            avahi_service_resolver_new(m_client, chosen->interface, chosen->protocol, service.name.c_str(),
                                       service.type.c_str(), service.domain.c_str(), AVAHI_PROTO_UNSPEC,
                                       AvahiLookupFlags(0), &AvahiDiscoveryBackend::resolved, lookup.get());
        if (!lookup->resolver) {
            lookup->done(std::nullopt);
            return;
        }
        m_lookups[service] = std::move(lookup);
    }

    void cancel(const DiscoveredService& service) override {
        auto it = m_lookups.find(service);
        if (it == m_lookups.end())
            return;
        avahi_service_resolver_free(it->second->resolver);
        m_lookups.erase(it);
    }

    bool browsing() const override { return m_browser != nullptr; }
    size_t lookupsInFlight() const override { return m_lookups.size(); }
    int browsersMade() const override { return m_browsersMade; }

  private:
    struct Lookup {
        AvahiDiscoveryBackend* owner = nullptr;
        DiscoveredService service;
        LookupDone done;
        AvahiServiceResolver* resolver = nullptr;
    };

    void report(std::string reason) {
        // The handler may free this backend's owner's state: copy it first.
        auto failed = m_events.failed;
        if (failed)
            failed(std::move(reason));
    }

    // Avahi's objects must not be freed inside their own callbacks: the
    // failure is handled on the next turn of the main loop, unless stop() came first.
    void failLater(std::string reason) {
        later([this, reason = std::move(reason)] {
            stop();
            report(reason);
        });
    }

    // Runs `work` on the next turn of the main loop unless stop() comes first.
    template <typename F> void later(F work) {
        Platform::postToMain([alive = std::weak_ptr<char>(m_generation), work = std::move(work)]() mutable {
            if (!alive.expired())
                work();
        });
    }

    void startBrowsing(AvahiClient* client) {
        if (m_browser)
            return;
        m_browser =
            avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, ServiceType, nullptr,
                                      AvahiLookupFlags(0), &AvahiDiscoveryBackend::browsed, this);
        if (m_browser)
            ++m_browsersMade;
        else
            failLater("the Avahi service browser could not start (" +
                      std::string(avahi_strerror(avahi_client_errno(client))) + ")");
    }

    void changed() {
        std::set<DiscoveredService> services;
        for (const auto& sighting : m_sightings)
            services.insert(sighting.service);
        if (services == m_reported)
            return;
        m_reported = services;
        // Told on the next turn of the main loop: the handler may stop this
        // backend, which must not free Avahi's objects inside their callbacks.
        later([this, list = std::vector<DiscoveredService>(services.begin(), services.end())]() mutable {
            if (m_events.changed)
                m_events.changed(std::move(list));
        });
    }

    static void clientChanged(AvahiClient* client, AvahiClientState state, void* data) {
        auto* self = static_cast<AvahiDiscoveryBackend*>(data);
        if (state == AVAHI_CLIENT_S_RUNNING) {
            // Also called from inside avahi_client_new, before m_client is set.
            if (self->m_client)
                self->startBrowsing(client);
        } else if (state == AVAHI_CLIENT_FAILURE) {
            if (!self->m_client)
                return; // avahi_client_new returns the failure itself
            self->failLater("the Avahi client failed (" +
                            std::string(avahi_strerror(avahi_client_errno(client))) + ")");
        }
    }

    static void browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<AvahiDiscoveryBackend*>(data);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            self->m_sightings.insert(Sighting{interface, protocol, {name, type, domain}});
            self->changed();
            break;
        case AVAHI_BROWSER_REMOVE:
            self->m_sightings.erase(Sighting{interface, protocol, {name, type, domain}});
            self->changed();
            break;
        case AVAHI_BROWSER_FAILURE: {
            self->failLater(
                "the Avahi service browser failed (" +
                std::string(avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser)))) +
                ")");
            break;
        }
        default:
            break;
        }
    }

    static void resolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                         const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                         void* data) {
        auto* lookup = static_cast<Lookup*>(data);
        auto* self = lookup->owner;
        std::optional<DiscoveredAddress> result;
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            char interfaceName[IF_NAMESIZE] = {};
            if (avahi_address_snprint(text, sizeof text, address)) {
                const bool named = interface >= 0 && if_indextoname(unsigned(interface), interfaceName);
                result = DiscoveredAddress{discoveredHostText(text, named ? interfaceName : ""), port};
            }
        }
        // Free the resolver (this lookup) before telling: the handler may start another.
        auto it = self->m_lookups.find(lookup->service);
        if (it == self->m_lookups.end() || it->second.get() != lookup)
            return;
        auto owned = std::move(it->second);
        self->m_lookups.erase(it);
        avahi_service_resolver_free(owned->resolver);
        self->later([done = std::move(owned->done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    }

    Events m_events;
    AvahiGLibPoll* m_poll = nullptr;
    AvahiClient* m_client = nullptr;
    AvahiServiceBrowser* m_browser = nullptr;
    int m_browsersMade = 0;
    std::set<Sighting> m_sightings;
    std::set<DiscoveredService> m_reported;
    std::map<DiscoveredService, std::unique_ptr<Lookup>> m_lookups;
    // Replaced by every stop(): work posted before it sees its token expired.
    std::shared_ptr<char> m_generation = std::make_shared<char>(0);
};

} // namespace

std::unique_ptr<DiscoveryBackend> makeAvahiDiscoveryBackend() {
    return std::make_unique<AvahiDiscoveryBackend>();
}

} // namespace Fenwix
