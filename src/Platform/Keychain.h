#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Error.h"

namespace Platform {

// Unavailable: no Secret Service answers; Refused: it answered with an error.
enum class KeychainError { Unavailable = 1, Refused = 2 };
inline const char* errorDomain(KeychainError) {
    return "Keychain";
}
inline const char* errorMessage(KeychainError e) {
    return e == KeychainError::Unavailable ? "No Secret Service (desktop keyring) is running."
                                           : "The keyring refused.";
}

// Secrets (pairing tokens, the SSH identity) kept by the desktop's Secret
// Service, one item per service and account. Calls block on D-Bus: run them
// with runOnWorker. There is no plain-file fallback: without a Secret Service
// every call fails with a clear error.
class Keychain {
  public:
    virtual ~Keychain() = default;
    // The secret, or nothing when there is no such item.
    virtual Result<std::optional<std::string>> read(const std::string& service,
                                                    const std::string& account) = 0;
    virtual Result<void> write(const std::string& service, const std::string& account,
                               const std::string& secret, const std::string& label) = 0;
    // Removing a missing item is no error.
    virtual Result<void> remove(const std::string& service, const std::string& account) = 0;

    // The Secret Service of the session bus (libsecret).
    static std::unique_ptr<Keychain> secretService();
};

} // namespace Platform
