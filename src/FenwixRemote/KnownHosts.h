#pragma once

#include <optional>
#include <string>

#include "Platform/Error.h"
#include "Platform/Settings.h"

namespace Fenwix {

enum class HostKeyError { Changed = 1 };
inline const char* errorDomain(HostKeyError) {
    return "HostKeyChanged";
}
inline const char* errorMessage(HostKeyError) {
    return "The Mac's SSH host key has changed.";
}

// The SSH host keys of the Macs, pinned on first use in the setting
// "knownHosts": "host:port" (as the user wrote the host) to the key's OpenSSH
// public-key text. Main thread, like the settings.
class KnownHosts {
  public:
    static constexpr const char* SettingsKey = "knownHosts";

    explicit KnownHosts(Platform::Settings& settings) : m_settings(settings) {}

    // "mac.local:22": the pin name of a host and port.
    static std::string pinName(const std::string& host, int port);

    std::optional<std::string> key(const std::string& host) const;
    // The same answer, for the Mac editor, which shows whether a key is pinned.
    std::optional<std::string> pinnedKey(const std::string& host) const { return key(host); }
    // The pinned key's fingerprint as OpenSSH shows it ("SHA256:..."), for the Mac editor.
    std::optional<std::string> pinnedFingerprint(const std::string& host) const;
    Platform::Result<void> pin(const std::string& keyText, const std::string& host);
    Platform::Result<void> forget(const std::string& host);

  private:
    Platform::Settings& m_settings;
};

// "SHA256:" and the unpadded base64 of the SHA-256 of a key's wire encoding,
// taken from its OpenSSH public-key text; nothing when the text holds no key.
std::optional<std::string> keyFingerprint(const std::string& keyText);

// The "host key changed" error, whose text begins with the pin name.
Platform::Error hostKeyChanged(const std::string& host);

// Trust on first use for one connection attempt to the Mac pinned as `host`.
class HostKeyPinner {
  public:
    HostKeyPinner(KnownHosts& knownHosts, std::string host)
        : m_knownHosts(knownHosts), m_host(std::move(host)) {}
    const std::string& host() const { return m_host; }
    // Takes the presented key's OpenSSH public-key text. Pins a key seen for the
    // first time; refuses a key that differs from the pinned one.
    Platform::Result<void> validate(const std::string& hostKeyText);

  private:
    KnownHosts& m_knownHosts;
    std::string m_host;
};

} // namespace Fenwix
