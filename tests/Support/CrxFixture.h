#pragma once

// Builds CRX3 packages in the test: keys made with OpenSSL, a protobuf writer
// of our own and ZIP archives from libarchive's writer.

#include <archive.h>
#include <archive_entry.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace CrxFixture {

// Protobuf encoding, enough for CRX headers and the malformed ones the tests need.
inline std::string varint(uint64_t v) {
    std::string out;
    do {
        uint8_t byte = v & 0x7F;
        v >>= 7;
        out += static_cast<char>(v ? byte | 0x80 : byte);
    } while (v);
    return out;
}
inline std::string field(uint64_t number, std::string_view bytes) {
    return varint(number << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}
inline std::string le32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

struct Key {
    std::shared_ptr<EVP_PKEY> pkey;
    bool rsa = true;

    static Key rsa2048() {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        if (!key)
            throw std::runtime_error("RSA key");
        return {std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), true};
    }
    static Key p256() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        if (!key)
            throw std::runtime_error("EC key");
        return {std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), false};
    }

    std::string spki() const {
        unsigned char* der = nullptr;
        int n = i2d_PUBKEY(pkey.get(), &der);
        std::string out(reinterpret_cast<char*>(der), n);
        OPENSSL_free(der);
        return out;
    }
    // The 16 bytes the store's id is made from: SHA-256 of the SPKI, cut.
    std::string idBytes() const {
        auto der = spki();
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
        return std::string(reinterpret_cast<char*>(digest), 16);
    }
    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get());
        size_t size = 0;
        EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        std::string out(size, '\0');
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        out.resize(size);
        return out;
    }
};

inline std::string signedMessage(std::string_view signedData, std::string_view archive) {
    return std::string("CRX3 SignedData", 16) + le32(static_cast<uint32_t>(signedData.size())) +
           std::string(signedData) + std::string(archive);
}

inline std::string proof(const Key& key, std::string_view signedData, std::string_view archive) {
    return field(1, key.spki()) + field(2, key.sign(signedMessage(signedData, archive)));
}

// A package from a ready header.
inline std::string package(std::string_view header, std::string_view archive, uint32_t version = 3) {
    return "Cr24" + le32(version) + le32(static_cast<uint32_t>(header.size())) + std::string(header) +
           std::string(archive);
}

// A well-formed package signed by `key` for its own id.
inline std::string signedPackage(const Key& key, std::string_view archive) {
    std::string signedData = field(1, key.idBytes());
    std::string header = field(key.rsa ? 2 : 3, proof(key, signedData, archive)) + field(10000, signedData);
    return package(header, archive);
}

struct Entry {
    std::string path;
    std::string contents;
    // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR; a hard link when `hardlink` is set.
    unsigned type = AE_IFREG;
    std::string linkTarget;
    bool hardlink = false;
};

inline std::string zip(const std::vector<Entry>& entries) {
    std::string out;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(writer.get());
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    archive_write_open(
        writer.get(), &out, nullptr,
        [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        if (e.hardlink) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), e.linkTarget.c_str());
        } else {
            archive_entry_set_filetype(entry.get(), e.type);
        }
        archive_entry_set_perm(entry.get(), e.type == AE_IFDIR ? 0755 : 0644);
        if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry.get(), e.linkTarget.c_str());
        archive_entry_set_size(entry.get(), e.type == AE_IFREG && !e.hardlink ? e.contents.size() : 0);
        archive_write_header(writer.get(), entry.get());
        if (e.type == AE_IFREG && !e.hardlink && !e.contents.empty())
            archive_write_data(writer.get(), e.contents.data(), e.contents.size());
    }
    archive_write_close(writer.get());
    return out;
}

// Sets the Unix mode that the central directory gives the entry `name`:
// libarchive's writer makes no ZIP entry of a device, but a hostile archive
// can say so.
inline std::string withUnixMode(std::string zipBytes, std::string_view name, uint16_t mode) {
    for (size_t at = zipBytes.find("PK\x01\x02"); at != std::string::npos;
         at = zipBytes.find("PK\x01\x02", at + 4)) {
        auto u16 = [&](size_t o) {
            return static_cast<uint16_t>(static_cast<uint8_t>(zipBytes[at + o]) |
                                         static_cast<uint8_t>(zipBytes[at + o + 1]) << 8);
        };
        if (std::string_view(zipBytes).substr(at + 46, u16(28)) == name) {
            zipBytes[at + 5] = 3; // made by Unix
            zipBytes[at + 40] = static_cast<char>(mode & 0xFF);
            zipBytes[at + 41] = static_cast<char>(mode >> 8);
        }
    }
    return zipBytes;
}

} // namespace CrxFixture
