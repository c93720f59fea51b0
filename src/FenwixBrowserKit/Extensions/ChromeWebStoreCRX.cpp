#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "Platform/OpenSSLPtr.h"

namespace Fenwix::ChromeWebStore {

namespace {

std::mutex s_endpointsLock;
Endpoints& mutableEndpoints() {
    static Endpoints s_endpoints;
    return s_endpoints;
}

uint32_t readLE32(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// A varint of at most 10 bytes starting at `pos`; nothing when the input ends
// while a byte still announces another one or when an 11th byte is needed.
std::optional<uint64_t> readVarint(std::string_view bytes, size_t& pos) {
    uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (pos >= bytes.size())
            return std::nullopt;
        auto byte = static_cast<uint8_t>(bytes[pos++]);
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

// Length of the DER element whose tag is at `p`: (contents start, length).
std::optional<std::pair<size_t, size_t>> derLength(std::string_view der, size_t p) {
    if (p + 1 >= der.size())
        return std::nullopt;
    auto first = static_cast<uint8_t>(der[p + 1]);
    size_t start = p + 2;
    size_t length = first;
    if (first >= 0x80) {
        size_t n = first & 0x7F;
        if (n < 1 || n > 4 || n > der.size() - start)
            return std::nullopt;
        length = 0;
        for (size_t i = 0; i < n; ++i)
            length = (length << 8) | static_cast<uint8_t>(der[start + i]);
        start += n;
    }
    if (start > der.size() || length > der.size() - start)
        return std::nullopt;
    return std::pair{start, length};
}

enum class ProofKind { RSA, ECDSA };
struct Proof {
    std::string_view publicKey;
    std::string_view signature;
    ProofKind kind;
};

Platform::Result<Proof> readProof(std::string_view bytes, ProofKind kind) {
    auto fields = Proto::fields(bytes);
    TRY(fields);
    Proof proof{{}, {}, kind};
    for (const auto& [number, value] : *fields) {
        if (number == 1)
            proof.publicKey = value;
        else if (number == 2)
            proof.signature = value;
    }
    return proof;
}

Platform::EVPKeyPtr rsaKey(std::string_view raw) {
    auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    return Platform::EVPKeyPtr(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(raw.size())));
}

Platform::EVPKeyPtr ecKey(std::string_view point) {
    const char* curve = nullptr;
    switch (point.size()) {
    case 65:
        curve = SN_X9_62_prime256v1;
        break;
    case 97:
        curve = SN_secp384r1;
        break;
    case 133:
        curve = SN_secp521r1;
        break;
    default:
        return {};
    }
    std::unique_ptr<OSSL_PARAM_BLD, Platform::OpenSSLFree<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>> builder(
        OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        return {};
    std::unique_ptr<OSSL_PARAM, Platform::OpenSSLFree<OSSL_PARAM, OSSL_PARAM_free>> params(
        OSSL_PARAM_BLD_to_param(builder.get()));
    Platform::EVPKeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0)
        return {};
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return {};
    return Platform::EVPKeyPtr(key);
}

// The signature is checked over the prefix, the signed header data and the
// archive, fed in pieces: the archive (which may be most of 256 MiB) is never
// copied into a signed message of its own.
bool verifies(const Proof& proof, std::string_view signedData, std::string_view archive) {
    auto raw = keyFromSPKI(proof.publicKey);
    if (!raw)
        return false;
    auto key = proof.kind == ProofKind::RSA ? rsaKey(*raw) : ecKey(*raw);
    if (!key)
        return false;
    Platform::EVPDigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) <= 0)
        return false;
    if (proof.kind == ProofKind::RSA) {
        EVP_PKEY_CTX* keyContext = EVP_MD_CTX_get_pkey_ctx(context.get());
        if (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) <= 0)
            return false;
    }
    static constexpr char Prefix[16] = "CRX3 SignedData";
    unsigned char length[4];
    auto size = static_cast<uint32_t>(signedData.size());
    for (int i = 0; i < 4; ++i)
        length[i] = static_cast<unsigned char>(size >> (8 * i));
    if (EVP_DigestVerifyUpdate(context.get(), Prefix, sizeof Prefix) <= 0 ||
        EVP_DigestVerifyUpdate(context.get(), length, sizeof length) <= 0 ||
        EVP_DigestVerifyUpdate(context.get(), signedData.data(), signedData.size()) <= 0 ||
        EVP_DigestVerifyUpdate(context.get(), archive.data(), archive.size()) <= 0)
        return false;
    return EVP_DigestVerifyFinal(context.get(),
                                 reinterpret_cast<const unsigned char*>(proof.signature.data()),
                                 proof.signature.size()) == 1;
}

} // namespace

Platform::Error failure(Failure f, std::string_view detail) {
    return Platform::errorOf(f, std::string(errorMessage(f)) + std::string(detail));
}

const Endpoints& endpoints() {
    std::lock_guard lock(s_endpointsLock);
    return mutableEndpoints();
}

void setEndpoints(Endpoints endpoints) {
    std::lock_guard lock(s_endpointsLock);
    mutableEndpoints() = std::move(endpoints);
}

std::string extensionID(std::string_view bytes) {
    std::string id;
    id.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto byte = static_cast<uint8_t>(c);
        id += static_cast<char>('a' + (byte >> 4));
        id += static_cast<char>('a' + (byte & 0x0F));
    }
    return id;
}

std::string downloadURL(std::string_view id) {
    // "=" and "&" inside x are percent-encoded: x is one query item.
    return endpoints().updateService +
           "/service/update2/crx?response=redirect&os=mac&arch=arm64&prod=" + endpoints().productCode +
           "&prodchannel=stable&prodversion=143.0.0.0&acceptformat=crx3&x=id%3D" + std::string(id) +
           "%26installsource%3Dondemand%26uc";
}

namespace Proto {

Platform::Result<std::vector<Field>> fields(std::string_view bytes) {
    std::vector<Field> result;
    size_t pos = 0;
    while (pos < bytes.size()) {
        auto tag = readVarint(bytes, pos);
        if (!tag)
            return Error::Malformed;
        auto wireType = *tag & 7;
        auto number = static_cast<int64_t>(*tag >> 3);
        switch (wireType) {
        case 0:
            if (pos >= bytes.size() || !readVarint(bytes, pos))
                return Error::Malformed;
            break;
        case 1:
        case 5: {
            size_t skip = wireType == 1 ? 8 : 4;
            if (skip >= bytes.size() - pos)
                return result;
            pos += skip;
            break;
        }
        case 2: {
            if (pos >= bytes.size())
                return Error::Malformed;
            auto length = readVarint(bytes, pos);
            if (!length || *length > bytes.size() - pos)
                return Error::Malformed;
            result.emplace_back(number, bytes.substr(pos, *length));
            pos += *length;
            break;
        }
        default:
            return Error::Malformed;
        }
    }
    return result;
}

} // namespace Proto

std::optional<std::string_view> keyFromSPKI(std::string_view spki) {
    auto outer = derLength(spki, 0);
    if (!outer || static_cast<uint8_t>(spki[0]) != 0x30)
        return std::nullopt;
    size_t algorithm = outer->first;
    if (algorithm >= spki.size() || static_cast<uint8_t>(spki[algorithm]) != 0x30)
        return std::nullopt;
    auto identifier = derLength(spki, algorithm);
    if (!identifier)
        return std::nullopt;
    size_t bitString = identifier->first + identifier->second;
    if (bitString >= spki.size() || static_cast<uint8_t>(spki[bitString]) != 0x03)
        return std::nullopt;
    auto bits = derLength(spki, bitString);
    if (!bits || bits->second < 2 || spki[bits->first] != 0)
        return std::nullopt;
    return spki.substr(bits->first + 1, bits->second - 1);
}

Platform::Result<std::string_view> verifyCRX(std::string_view package, std::string_view id) {
    if (package.size() < 13 || package.substr(0, 4) != "Cr24" || readLE32(package, 4) != 3)
        return Failure::NotACRX;
    uint64_t headerLength = readLE32(package, 8);
    if (12 + headerLength > package.size())
        return Failure::NotACRX;
    std::string_view header = package.substr(12, headerLength);
    std::string_view archive = package.substr(12 + headerLength);

    auto headerFields = Proto::fields(header);
    TRY(headerFields);
    std::vector<Proof> proofs;
    std::optional<std::string_view> signedData;
    for (const auto& [number, value] : *headerFields) {
        if (number == 2 || number == 3) {
            auto proof = readProof(value, number == 2 ? ProofKind::RSA : ProofKind::ECDSA);
            TRY(proof);
            proofs.push_back(*proof);
        } else if (number == 10000) {
            signedData = value;
        }
    }
    if (!signedData)
        return Failure::NotACRX;
    auto signedFields = Proto::fields(*signedData);
    TRY(signedFields);
    std::optional<std::string_view> signedID;
    for (const auto& [number, value] : *signedFields)
        if (number == 1) {
            signedID = value;
            break;
        }
    if (!signedID || signedID->size() != 16)
        return Failure::NotACRX;
    if (extensionID(*signedID) != id)
        return Failure::WrongID;

    const Proof* chosen = nullptr;
    for (const auto& proof : proofs) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(proof.publicKey.data()), proof.publicKey.size(),
               digest);
        if (std::memcmp(digest, signedID->data(), 16) == 0) {
            chosen = &proof;
            break;
        }
    }
    if (!chosen || !verifies(*chosen, *signedData, archive))
        return Failure::BadSignature;
    return archive;
}

} // namespace Fenwix::ChromeWebStore
