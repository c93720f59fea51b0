#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Platform/Task.h"

namespace Fenwix {

// One advertised service as the browser sees it. A service seen on several
// interfaces and protocols is one service.
struct DiscoveredService {
    std::string name;
    std::string type;
    std::string domain;
    auto operator<=>(const DiscoveredService&) const = default;
};

// What a lookup of a service gave: an address to connect to and the advertised port.
struct DiscoveredAddress {
    std::string host;
    int port = 0;
};

// The browse and lookup machinery under LocalDiscovery: Avahi in the
// application, a scripted fake in tests. Every callback runs on the main
// context; none runs after stop() or cancel() of its lookup.
class DiscoveryBackend {
  public:
    struct Events {
        // The complete current set of services, after every change.
        std::function<void(std::vector<DiscoveredService>)> changed;
        // Browsing cannot go on; the text says why (for standard error).
        std::function<void(std::string)> failed;
    };
    using LookupDone = std::function<void(std::optional<DiscoveredAddress>)>;

    virtual ~DiscoveryBackend() = default;
    // Starts browsing "_ssh._tcp". May report a failure before it returns.
    virtual void start(Events events) = 0;
    // Frees the browser and every lookup in flight.
    virtual void stop() = 0;
    // Looks one service up; `done` runs once, with nothing when the lookup
    // failed or ran out of time.
    virtual void resolve(const DiscoveredService& service, LookupDone done) = 0;
    // Ends the lookup of a service that is no longer advertised.
    virtual void cancel(const DiscoveredService& service) = 0;
    virtual bool browsing() const = 0;
    virtual size_t lookupsInFlight() const = 0;
    // How many browsers this backend has made in its life.
    virtual int browsersMade() const = 0;
};

// The backend over the Avahi daemon of the system bus, driven by the main
// context through Avahi's GLib poll adapter.
std::unique_ptr<DiscoveryBackend> makeAvahiDiscoveryBackend();

// The host text of a looked-up address: an IPv6 link-local address keeps its
// zone (the interface it was seen on), without which nothing can reach it.
std::string discoveredHostText(const std::string& address, const std::string& interfaceName);

// The Macs on the local network that offer Remote Login (SSH), while the
// add-a-Mac sheet is shown. It never connects to a found Mac. Main thread only.
class LocalDiscovery {
  public:
    struct Found {
        std::string name;
        std::optional<std::string> host;
        // The advertised SSH port, once looked up.
        std::optional<int> port;
        bool operator==(const Found&) const = default;
    };
    enum class State { Idle, Browsing, Failed };

    explicit LocalDiscovery(std::unique_ptr<DiscoveryBackend> backend = makeAvahiDiscoveryBackend());
    ~LocalDiscovery();
    LocalDiscovery(const LocalDiscovery&) = delete;
    LocalDiscovery& operator=(const LocalDiscovery&) = delete;

    // Starts browsing unless it already runs (a failed discovery tries again).
    void start();
    // Ends browsing and every lookup; the list stays as it is.
    void stop();

    const std::vector<Found>& found() const { return m_found; }
    State state() const { return m_state; }
    // Why browsing failed, while the state is Failed.
    const std::string& failure() const { return m_failure; }
    DiscoveryBackend& backend() const { return *m_backend; }

    // Emitted when the list or the state changed.
    sigc::signal<void()>& signalChanged() { return m_changed; }

    // Applies a complete set of services: sorted by name in code-point order
    // (so "Zed" comes before "alpha"), hosts kept by name, and a lookup for
    // every service whose first entry of its name has no host yet.
    void update(std::vector<DiscoveredService> services);

  private:
    void setHost(const std::string& name, std::optional<DiscoveredAddress> address);
    void fail(std::string reason);

    std::unique_ptr<DiscoveryBackend> m_backend;
    std::vector<Found> m_found;
    std::set<DiscoveredService> m_services;
    std::set<DiscoveredService> m_resolving;
    State m_state = State::Idle;
    std::string m_failure;
    sigc::signal<void()> m_changed;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
