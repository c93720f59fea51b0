#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Keychain.h"

namespace TestSupport {

// A keychain in memory, with a switch to make writes fail.
class FakeKeychain final : public Platform::Keychain {
  public:
    Platform::Result<std::optional<std::string>> read(const std::string& service,
                                                      const std::string& account) override {
        std::lock_guard lock(mutex);
        auto found = items.find({service, account});
        if (found == items.end())
            return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    Platform::Result<void> write(const std::string& service, const std::string& account,
                                 const std::string& secret, const std::string&) override {
        std::lock_guard lock(mutex);
        if (failWrites)
            return Platform::errorOf(Platform::KeychainError::Refused, "The keyring is locked.");
        ++writes;
        items[{service, account}] = secret;
        return {};
    }
    Platform::Result<void> remove(const std::string& service, const std::string& account) override {
        std::lock_guard lock(mutex);
        items.erase({service, account});
        return {};
    }

    std::map<std::pair<std::string, std::string>, std::string> items;
    int writes = 0;
    bool failWrites = false;
    std::mutex mutex;
};

} // namespace TestSupport
