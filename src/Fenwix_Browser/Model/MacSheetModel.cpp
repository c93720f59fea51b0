#include "Fenwix_Browser/Model/MacSheetModel.h"

#include <algorithm>

#include "Platform/Unicode.h"

namespace Fenwix::MacSheetModel {

std::vector<LocalDiscovery::Found> nearbyMacs(const std::vector<LocalDiscovery::Found>& found,
                                              const std::vector<Machine>& machines) {
    std::vector<LocalDiscovery::Found> shown;
    for (const auto& entry : found) {
        const bool saved = entry.host && std::any_of(machines.begin(), machines.end(),
                                                     [&](const Machine& m) { return m.host == *entry.host; });
        if (!saved)
            shown.push_back(entry);
    }
    return shown;
}

Machine machineFor(const LocalDiscovery::Found& found) {
    Machine machine;
    machine.name = found.name;
    machine.host = found.host.value_or("");
    machine.port = found.port.value_or(22);
    return machine;
}

Machine emptyMachine() {
    return Machine{};
}

bool canContinue(const std::string& pasted) {
    for (char32_t point : Platform::Unicode::codePoints(pasted))
        if (!Platform::Unicode::isSpaceOrTab(point))
            return true;
    return false;
}

std::string addressText(const PairingCode& code) {
    if (code.hosts.empty())
        return {};
    std::string text = code.hosts.front();
    if (code.hosts.size() > 1)
        text += "  +" + std::to_string(code.hosts.size() - 1) + " more";
    return text;
}

std::string certificateText(const PairingCode& code) {
    const std::u32string points = Platform::Unicode::codePoints(code.caPin);
    return Platform::Unicode::fromCodePoints(std::u32string_view(points).substr(0, 16)) + "\u2026";
}

std::vector<PairedMac> withPaired(const std::vector<PairedMac>& macs, const PairedMac& mac) {
    std::vector<PairedMac> result;
    for (const auto& other : macs)
        if (other.deviceId != mac.deviceId)
            result.push_back(other);
    result.push_back(mac);
    return result;
}

std::string editorTitle(const Machine& machine) {
    return machine.name.empty() ? AddMacTitle : machine.name;
}

bool usablePort(int64_t port) {
    return port >= 1 && port <= 65535;
}

bool canSave(const Machine& machine) {
    return !machine.host.empty() && !machine.username.empty() && usablePort(machine.port);
}

std::vector<Machine> savedMachines(const std::vector<Machine>& machines, Machine machine) {
    if (machine.name.empty())
        machine.name = machine.host;
    std::vector<Machine> result = machines;
    auto same =
        std::find_if(result.begin(), result.end(), [&](const Machine& m) { return m.id == machine.id; });
    if (same != result.end())
        *same = std::move(machine);
    else
        result.push_back(std::move(machine));
    return result;
}

} // namespace Fenwix::MacSheetModel
