#include "Fenwix_Browser/Model/LocalDiscovery.h"

#include <algorithm>
#include <iostream>

#include "Platform/Unicode.h"

namespace Fenwix {

std::string discoveredHostText(const std::string& address, const std::string& interfaceName) {
    if (address.find(':') == std::string::npos || address.find('%') != std::string::npos ||
        interfaceName.empty())
        return address;
    // fe80::/10: the first ten bits are 1111 1110 10.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    const size_t colon = address.find(':');
    if (colon != 4)
        return address;
    int group = 0;
    for (size_t i = 0; i < 4; ++i) {
        const int digit = hex(address[i]);
        if (digit < 0)
            return address;
        group = group * 16 + digit;
    }
    if ((group & 0xffc0) != 0xfe80)
        return address;
    return address + "%" + interfaceName;
}

LocalDiscovery::LocalDiscovery(std::unique_ptr<DiscoveryBackend> backend) : m_backend(std::move(backend)) {}

LocalDiscovery::~LocalDiscovery() {
    m_backend->stop();
}

void LocalDiscovery::start() {
    if (m_state == State::Browsing)
        return;
    m_state = State::Browsing;
    m_failure.clear();
    DiscoveryBackend::Events events;
    events.changed = [this, alive = m_lifetime.watch()](std::vector<DiscoveredService> services) {
        if (!alive.expired())
            update(std::move(services));
    };
    events.failed = [this, alive = m_lifetime.watch()](std::string reason) {
        if (!alive.expired())
            fail(std::move(reason));
    };
    m_backend->start(std::move(events));
    if (m_state == State::Browsing)
        m_changed.emit();
}

void LocalDiscovery::stop() {
    m_backend->stop();
    m_resolving.clear();
    if (m_state == State::Idle)
        return;
    m_state = State::Idle;
    m_failure.clear();
    m_changed.emit();
}

void LocalDiscovery::fail(std::string reason) {
    m_backend->stop();
    m_resolving.clear();
    std::cerr << "Can't look for Macs on this network: " << reason << std::endl;
    m_state = State::Failed;
    m_failure = std::move(reason);
    m_changed.emit();
}

void LocalDiscovery::update(std::vector<DiscoveredService> services) {
    // Code-point order of the canonical forms: upper case before lower case.
    std::stable_sort(services.begin(), services.end(), [](const auto& a, const auto& b) {
        return Platform::Unicode::nfc(a.name) < Platform::Unicode::nfc(b.name);
    });
    auto firstNamed = [this](const std::string& name) -> const Found* {
        for (const auto& entry : m_found)
            if (entry.name == name)
                return &entry;
        return nullptr;
    };
    std::vector<Found> found;
    found.reserve(services.size());
    for (const auto& service : services) {
        Found entry{service.name, std::nullopt, std::nullopt};
        if (const Found* old = firstNamed(service.name)) {
            entry.host = old->host;
            entry.port = old->port;
        }
        found.push_back(std::move(entry));
    }
    m_services = std::set<DiscoveredService>(services.begin(), services.end());
    // A lookup of a service that left is of no use any more.
    for (auto it = m_resolving.begin(); it != m_resolving.end();) {
        if (m_services.contains(*it)) {
            ++it;
            continue;
        }
        m_backend->cancel(*it);
        it = m_resolving.erase(it);
    }
    const bool changed = found != m_found;
    m_found = std::move(found);
    for (const auto& service : services) {
        const Found* first = firstNamed(service.name);
        // One lookup per service at a time; a failed one is tried again at the next change.
        if (!first || first->host || m_resolving.contains(service))
            continue;
        m_resolving.insert(service);
        m_backend->resolve(
            service, [this, alive = m_lifetime.watch(), service](std::optional<DiscoveredAddress> address) {
                if (alive.expired() || !m_resolving.erase(service))
                    return;
                if (address && m_services.contains(service))
                    setHost(service.name, std::move(address));
            });
    }
    if (changed)
        m_changed.emit();
}

void LocalDiscovery::setHost(const std::string& name, std::optional<DiscoveredAddress> address) {
    for (auto& entry : m_found) {
        if (entry.name != name)
            continue;
        entry.host = address ? std::optional(address->host) : std::nullopt;
        entry.port = address ? std::optional(address->port) : std::nullopt;
        m_changed.emit();
        return;
    }
}

} // namespace Fenwix
