#include "FenwixBrowserKit/Links/PairedMac.h"

#include "Platform/Keychain.h"

namespace Fenwix {

namespace {
constexpr const char* kTokenService = "FenwixBrowser.paired-mac";
constexpr const char* kTokenLabel = "Fenwix Browser pairing token";
} // namespace

const char* errorMessage(PairingError e) {
    switch (e) {
    case PairingError::Unreachable:
        return "Couldn't reach the Mac. Check that this device is on the same network or tailnet, and that "
               "remote "
               "browsers are on (fenwix browsers remote on).";
    case PairingError::Refused:
        return "The Mac refused to pair. Show a new code with fenwix browsers pair.";
    case PairingError::NotPaired:
        break;
    }
    return "This device isn't paired with that Mac any more. Pair again.";
}

Platform::Error pairingUnreachable(const std::string& macName) {
    return Platform::errorOf(
        PairingError::Unreachable,
        "Couldn't reach " + macName +
            ". Check that this device is on the same network or tailnet, and that remote "
            "browsers are on (fenwix browsers remote on).");
}

Platform::Error pairingRefused(const std::string& reason) {
    return Platform::errorOf(PairingError::Refused, "The Mac refused to pair: " + reason +
                                                        ". Show a new code with fenwix browsers pair.");
}

TokenStore::TokenStore(std::shared_ptr<Platform::Keychain> keychain) : m_keychain(std::move(keychain)) {}

std::optional<std::string> TokenStore::token(const std::string& deviceId) const {
    auto found = m_keychain->read(kTokenService, deviceId);
    if (!found.ok())
        return std::nullopt;
    return found.value();
}

Platform::Result<void> TokenStore::save(const std::string& token, const std::string& deviceId) const {
    remove(deviceId);
    return m_keychain->write(kTokenService, deviceId, token, kTokenLabel);
}

void TokenStore::remove(const std::string& deviceId) const {
    (void)m_keychain->remove(kTokenService, deviceId);
}

} // namespace Fenwix

size_t std::hash<Fenwix::PairedMac>::operator()(const Fenwix::PairedMac& mac) const noexcept {
    size_t h = 0;
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(mac.deviceId));
    mix(std::hash<std::string>{}(mac.name));
    mix(mac.hosts.size());
    for (const auto& host : mac.hosts)
        mix(std::hash<std::string>{}(host));
    mix(std::hash<int64_t>{}(mac.port));
    mix(std::hash<std::string>{}(mac.caPin));
    return h;
}
