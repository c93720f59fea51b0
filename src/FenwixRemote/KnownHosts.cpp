#include "FenwixRemote/KnownHosts.h"

#include <map>

#include "Platform/MainContext.h"

namespace Fenwix {

namespace {

using Table = std::map<std::string, std::string>;

// A value that is not a dictionary of texts counts as empty.
Table readTable(const Platform::Settings& settings) {
    return settings.get<Table>(KnownHosts::SettingsKey).value_or(Table{});
}

} // namespace

std::string KnownHosts::pinName(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

std::optional<std::string> KnownHosts::key(const std::string& host) const {
    Platform::assertMainThread("KnownHosts::key");
    auto table = readTable(m_settings);
    auto found = table.find(host);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

Platform::Result<void> KnownHosts::pin(const std::string& keyText, const std::string& host) {
    Platform::assertMainThread("KnownHosts::pin");
    auto table = readTable(m_settings);
    table[host] = keyText;
    return m_settings.set(SettingsKey, table);
}

Platform::Result<void> KnownHosts::forget(const std::string& host) {
    Platform::assertMainThread("KnownHosts::forget");
    auto table = readTable(m_settings);
    table.erase(host);
    return m_settings.set(SettingsKey, table);
}

Platform::Error hostKeyChanged(const std::string& host) {
    return Platform::Error::make("HostKeyChanged", static_cast<int>(HostKeyError::Changed),
                                 host + "'s SSH host key has changed since you last connected. If you expected that "
                                        "(a reinstalled Mac), forget the old key in the Mac's settings and connect "
                                        "again.");
}

Platform::Result<void> HostKeyPinner::validate(const std::string& hostKeyText) {
    auto pinned = m_knownHosts.key(m_host);
    if (!pinned)
        return m_knownHosts.pin(hostKeyText, m_host);
    if (*pinned == hostKeyText)
        return {};
    return hostKeyChanged(m_host);
}

} // namespace Fenwix
