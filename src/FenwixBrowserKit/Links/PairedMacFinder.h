#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Settings.h"
#include "Platform/Task.h"

namespace Fenwix {

// Finds paired Macs on the local network: the companion of each Mac that
// accepts paired browsers advertises "_fenwix-browser._tcp" with the pin of
// its certificate authority in TXT key "f". Browsing (through the Avahi
// daemon) starts with the first resolution and goes on for the finder's
// life; its callbacks run on Avahi's own thread, and the table of services
// is kept under Avahi's lock. Also remembers the hosts each Mac last reported.
class PairedMacFinder {
public:
    static constexpr const char* ServiceType = "_fenwix-browser._tcp";

    explicit PairedMacFinder(Platform::Settings& settings, Platform::Clock& clock = Platform::Clock::system());
    ~PairedMacFinder();
    PairedMacFinder(const PairedMacFinder&) = delete;
    PairedMacFinder& operator=(const PairedMacFinder&) = delete;

    // The host (an address text) of the service that carries `pin`, or
    // nothing: at once when no such service has been seen, else after at
    // most two attempts (IPv4, then any version) of `timeout` each. Never fails.
    Platform::Task<std::optional<std::string>> resolve(std::string pin, std::chrono::milliseconds timeout);

    // Keeps `hosts` as the Mac's remembered hosts ("pairedMacHosts." + id);
    // an empty list or the stored list again writes nothing. Main thread.
    void remember(const std::vector<std::string>& hosts, const std::string& deviceId);
    static std::string hostsKey(const std::string& deviceId) { return "pairedMacHosts." + deviceId; }

    // How many services with a pin are known (for tests and diagnostics).
    size_t knownServices() const;

    struct State;

private:
    Platform::Settings& m_settings;
    Platform::Clock& m_clock;
    std::shared_ptr<State> m_state;
};

} // namespace Fenwix
