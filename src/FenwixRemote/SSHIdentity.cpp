#include "FenwixRemote/SSHIdentity.h"

#include "Platform/OpenSSLPtr.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace Fenwix {

namespace {

constexpr std::string_view KeyTypeName = "ssh-ed25519";

void putUInt32(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

void putString(std::string& out, std::string_view bytes) {
    putUInt32(out, static_cast<uint32_t>(bytes.size()));
    out.append(bytes);
}

std::string publicWire(const std::array<uint8_t, 32>& key) {
    std::string wire;
    putString(wire, KeyTypeName);
    putString(wire, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    return wire;
}

} // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.wipe();
    }
    return *this;
}

void SecretBytes::wipe() {
    if (!m_bytes.empty())
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

Platform::Result<SSHIdentity> SSHIdentity::generate() {
    std::string seed(SeedSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), static_cast<int>(seed.size())) != 1)
        return SSHIdentityError::NoRandom;
    SecretBytes owned(std::move(seed));
    return fromSeed(owned.bytes());
}

Platform::Result<SSHIdentity> SSHIdentity::fromSeed(std::string_view seed) {
    if (seed.size() != SeedSize)
        return SSHIdentityError::InvalidKey;
    Platform::EVPKeyPtr key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
    if (!key)
        return SSHIdentityError::InvalidKey;
    SSHIdentity identity;
    size_t length = identity.m_public.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), identity.m_public.data(), &length) != 1 || length != 32)
        return SSHIdentityError::InvalidKey;
    identity.m_seed = SecretBytes(std::string(seed));
    return identity;
}

std::string SSHIdentity::publicKeyText() const {
    return std::string(KeyTypeName) + " " + base64Encode(publicWire(m_public));
}

SecretBytes SSHIdentity::openSSHPrivateKey() const {
    std::string_view pub(reinterpret_cast<const char*>(m_public.data()), m_public.size());
    uint32_t check = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);

    SecretBytes privateSection([&] {
        std::string section;
        putUInt32(section, check);
        putUInt32(section, check);
        putString(section, KeyTypeName);
        putString(section, pub);
        std::string both(m_seed.bytes());
        both.append(pub);
        putString(section, both);
        OPENSSL_cleanse(both.data(), both.size());
        putString(section, "fenwix-browser");
        for (char pad = 1; section.size() % 8 != 0; ++pad)
            section.push_back(pad);
        return section;
    }());

    std::string blob("openssh-key-v1");
    blob.push_back('\0');
    putString(blob, "none");
    putString(blob, "none");
    putString(blob, "");
    putUInt32(blob, 1);
    putString(blob, publicWire(m_public));
    putString(blob, privateSection.bytes());
    SecretBytes ownedBlob(std::move(blob));

    SecretBytes encoded(base64Encode(ownedBlob.bytes()));
    std::string pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (size_t i = 0; i < encoded.bytes().size(); i += 70) {
        pem.append(encoded.bytes(), i, 70);
        pem.push_back('\n');
    }
    pem.append("-----END OPENSSH PRIVATE KEY-----\n");
    return SecretBytes(std::move(pem));
}

std::string base64Encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out(3 * (text.size() / 4) + 1, '\0');
    int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    out.resize(static_cast<size_t>(length) - padding);
    return out;
}

} // namespace Fenwix
