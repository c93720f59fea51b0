#include "FenwixRemote/KnownHosts.h"

#include <openssl/evp.h>

#include <map>

#include "FenwixRemote/SSHIdentity.h"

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

std::optional<std::string> keyFingerprint(const std::string& keyText) {
    auto space = keyText.find(' ');
    if (space == std::string::npos)
        return std::nullopt;
    std::string body = keyText.substr(space + 1);
    body = body.substr(0, body.find(' '));
    auto wire = base64Decode(body);
    if (!wire || wire->empty())
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(wire->data(), wire->size(), digest, &length, EVP_sha256(), nullptr);
    std::string text = base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return "SHA256:" + text;
}

std::optional<std::string> KnownHosts::pinnedFingerprint(const std::string& host) const {
    auto pinned = key(host);
    if (!pinned)
        return std::nullopt;
    return keyFingerprint(*pinned);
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
    return Platform::errorOf(HostKeyError::Changed,
                             host +
                                 "'s SSH host key has changed since you last connected. If you expected that "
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
