#include "FenwixRemote/KeyStore.h"

namespace Fenwix {

namespace {
constexpr const char* ItemLabel = "Fenwix Browser SSH identity";
} // namespace

// The keyring keeps text secrets, so the 32 raw bytes are stored as base64.
Platform::Result<std::optional<SecretBytes>> KeyStore::load(const std::string& account) {
    auto stored = m_keychain.read(Service, account);
    TRY(stored);
    if (!stored.value())
        return std::optional<SecretBytes>();
    SecretBytes text(std::move(*stored.value()));
    auto raw = base64Decode(text.bytes());
    if (!raw)
        return SSHIdentityError::InvalidKey;
    return std::optional<SecretBytes>(SecretBytes(std::move(*raw)));
}

Platform::Result<void> KeyStore::save(const SSHIdentity& key, const std::string& account) {
    SecretBytes text(base64Encode(key.seed()));
    return m_keychain.write(Service, account, text.bytes(), ItemLabel);
}

Platform::Result<SSHIdentity> KeyStore::privateKey() {
    std::lock_guard lock(m_mutex);
    auto stored = load(Account);
    TRY(stored);
    if (stored.value())
        return SSHIdentity::fromSeed(stored.value()->bytes());
    auto fresh = SSHIdentity::generate();
    if (!fresh)
        return fresh;
    if (auto saved = save(fresh.value(), Account); !saved)
        return saved.takeError();
    return fresh;
}

Platform::Result<std::string> KeyStore::publicKeyLine() {
    auto key = privateKey();
    TRY(key);
    return key.value().publicKeyText() + " fenwix-browser";
}

} // namespace Fenwix
