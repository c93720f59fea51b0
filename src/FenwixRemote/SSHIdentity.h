#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.h"

namespace Fenwix {

enum class SSHIdentityError { InvalidKey = 1, NoRandom = 2 };
inline const char* errorDomain(SSHIdentityError) {
    return "SSHIdentity";
}
inline const char* errorMessage(SSHIdentityError e) {
    return e == SSHIdentityError::InvalidKey ? "The SSH identity isn't a valid Ed25519 key."
                                             : "The system's random generator failed.";
}

// Bytes that must not outlive their use: wiped when freed.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::string bytes) : m_bytes(std::move(bytes)) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) { other.wipe(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { wipe(); }
    const std::string& bytes() const { return m_bytes; }

  private:
    void wipe();
    std::string m_bytes;
};

// This browser's SSH identity: an Ed25519 key pair, kept as its 32-byte seed.
class SSHIdentity {
  public:
    static constexpr size_t SeedSize = 32;

    // A new key from the system's secure random generator.
    static Platform::Result<SSHIdentity> generate();
    // The key whose private part is `seed`; anything but 32 bytes is refused.
    static Platform::Result<SSHIdentity> fromSeed(std::string_view seed);

    std::string_view seed() const { return m_seed.bytes(); }
    const std::array<uint8_t, 32>& publicKey() const { return m_public; }

    // "ssh-ed25519 " and the base64 of the key's SSH wire encoding.
    std::string publicKeyText() const;
    // The key in OpenSSH's private-key format, for handing to the SSH library
    // in memory. Never written anywhere.
    SecretBytes openSSHPrivateKey() const;

  private:
    SSHIdentity() = default;
    SecretBytes m_seed;
    std::array<uint8_t, 32> m_public{};
};

// Base64, standard alphabet, padded.
std::string base64Encode(std::string_view bytes);
// Absent when the text is not base64.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace Fenwix
