#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Json.h"

namespace Platform {
class Keychain;
}

namespace Fenwix {

// A Mac paired over the network. Its pairing token lives in the keychain
// (TokenStore), never here.
struct PairedMac {
    std::string deviceId;
    std::string name;
    std::vector<std::string> hosts;
    int64_t port = 0;
    std::string caPin;

    static constexpr auto jsonFields() {
        return std::tuple{Platform::Json::field("deviceId", &PairedMac::deviceId),
                          Platform::Json::field("name", &PairedMac::name),
                          Platform::Json::field("hosts", &PairedMac::hosts),
                          Platform::Json::field("port", &PairedMac::port),
                          Platform::Json::field("caPin", &PairedMac::caPin)};
    }
    bool operator==(const PairedMac&) const = default;
};

// Errors of pairing and of the paired link. Unreachable and Refused carry a
// name or a reason in their text: make them with pairingUnreachable() and
// pairingRefused().
enum class PairingError { Unreachable = 1, Refused = 2, NotPaired = 3 };
inline const char* errorDomain(PairingError) { return "PairingError"; }
const char* errorMessage(PairingError e);
Platform::Error pairingUnreachable(const std::string& macName);
Platform::Error pairingRefused(const std::string& reason);

// The pairing tokens of paired Macs, one keychain item each (service
// "FenwixBrowser.paired-mac", account = the device id). The calls block on the
// Secret Service: run them off the main thread where a wait matters.
class TokenStore {
public:
    explicit TokenStore(std::shared_ptr<Platform::Keychain> keychain);

    // The token, or nothing (also when the keychain cannot be read).
    std::optional<std::string> token(const std::string& deviceId) const;
    // Replaces any earlier token of the device; fails with the keychain's error.
    Platform::Result<void> save(const std::string& token, const std::string& deviceId) const;
    // A missing item is no error; nothing is reported.
    void remove(const std::string& deviceId) const;

private:
    std::shared_ptr<Platform::Keychain> m_keychain;
};

} // namespace Fenwix

template <> struct std::hash<Fenwix::PairedMac> {
    size_t operator()(const Fenwix::PairedMac& mac) const noexcept;
};
