#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "FenwixRemote/SSHIdentity.h"
#include "Platform/Error.h"
#include "Platform/Keychain.h"

namespace Fenwix {

// The keeper of this browser's one SSH identity, in the desktop's keyring.
// The identity is made on first use and never replaced: a stored item that is
// not a valid key is an error on every use. The keyring calls block, so use it
// off the main thread; it is safe from any thread.
class KeyStore {
  public:
    static constexpr const char* Service = "FenwixBrowser.ssh-identity";
    static constexpr const char* Account = "ed25519";

    explicit KeyStore(Platform::Keychain& keychain) : m_keychain(keychain) {}
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    Platform::Result<SSHIdentity> privateKey();
    // The identity's OpenSSH public-key text and " fenwix-browser", one line of
    // an authorized_keys file.
    Platform::Result<std::string> publicKeyLine();

    Platform::Result<std::optional<SecretBytes>> load(const std::string& account);
    Platform::Result<void> save(const SSHIdentity& key, const std::string& account);

  private:
    Platform::Keychain& m_keychain;
    // Two first uses at once must not each make and store a different key.
    std::mutex m_mutex;
};

} // namespace Fenwix
