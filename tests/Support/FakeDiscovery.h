#pragma once

#include <map>
#include <string>
#include <vector>

#include "Fenwix_Browser/Model/LocalDiscovery.h"

namespace TestSupport {

// A discovery backend the test drives: it announces service sets and answers
// lookups when told, and counts what LocalDiscovery asked of it.
class FakeDiscovery final : public Fenwix::DiscoveryBackend {
  public:
    struct Shared {
        Events events;
        bool browsing = false;
        int starts = 0;
        std::string failOnStart;
        std::multimap<Fenwix::DiscoveredService, LookupDone> lookups;
        std::vector<Fenwix::DiscoveredService> asked;
        std::vector<Fenwix::DiscoveredService> cancelled;

        void announce(std::vector<Fenwix::DiscoveredService> services) {
            events.changed(std::move(services));
        }
        // Answers the oldest lookup of a service; false when none waits.
        bool answer(const Fenwix::DiscoveredService& service,
                    std::optional<Fenwix::DiscoveredAddress> address) {
            auto it = lookups.find(service);
            if (it == lookups.end())
                return false;
            auto done = std::move(it->second);
            lookups.erase(it);
            done(std::move(address));
            return true;
        }
    };

    explicit FakeDiscovery(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    void start(Events events) override {
        m_shared->events = std::move(events);
        ++m_shared->starts;
        if (!m_shared->failOnStart.empty()) {
            m_shared->events.failed(m_shared->failOnStart);
            return;
        }
        m_shared->browsing = true;
    }
    void stop() override {
        m_shared->browsing = false;
        m_shared->lookups.clear();
    }
    void resolve(const Fenwix::DiscoveredService& service, LookupDone done) override {
        m_shared->asked.push_back(service);
        m_shared->lookups.emplace(service, std::move(done));
    }
    void cancel(const Fenwix::DiscoveredService& service) override {
        m_shared->cancelled.push_back(service);
        // A lookup that was already under way may still answer: the fake keeps it.
    }
    bool browsing() const override { return m_shared->browsing; }
    size_t lookupsInFlight() const override { return m_shared->lookups.size(); }
    int browsersMade() const override { return m_shared->starts; }

  private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace TestSupport
