#include "Fenwix_Browser/Model/Destination.h"

#include <openssl/sha.h>

#include <array>
#include <cstdio>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Links/PairedFenwix.h"
#include "FenwixBrowserKit/Links/RemoteFenwix.h"
#include "Fenwix_Browser/Model/SystemFacts.h"

namespace Fenwix {

namespace {

constexpr const char* PairedPrefix = "paired-";

void mix(size_t& h, size_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

} // namespace

Platform::Uuid pairedStoreUUID(const std::string& deviceId) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(deviceId.data()), deviceId.size(), digest.data());
    digest[6] = (digest[6] & 0x0F) | 0x50;
    digest[8] = (digest[8] & 0x3F) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7],
                  digest[8], digest[9], digest[10], digest[11], digest[12], digest[13], digest[14],
                  digest[15]);
    return *Platform::Uuid::parse(text);
}

std::string Destination::id() const {
    switch (kind()) {
    case Kind::ThisMac:
        return ThisMacID;
    case Kind::Machine:
        return machinePayload()->id.text();
    case Kind::Paired:
        return PairedPrefix + pairedPayload()->deviceId;
    }
    return {};
}

Platform::Uuid Destination::uuid() const {
    switch (kind()) {
    case Kind::ThisMac:
        return *Platform::Uuid::parse(ThisMacUUID);
    case Kind::Machine:
        return machinePayload()->id;
    case Kind::Paired:
        return pairedStoreUUID(pairedPayload()->deviceId);
    }
    return {};
}

std::string Destination::displayName() const {
    switch (kind()) {
    case Kind::ThisMac:
        return ThisMacName;
    case Kind::Machine:
        return machinePayload()->name;
    case Kind::Paired:
        return pairedPayload()->name;
    }
    return {};
}

std::shared_ptr<FenwixLink> Destination::makeLink(LinkServices& services) const {
    switch (kind()) {
    case Kind::ThisMac:
        return std::make_shared<LocalFenwix>(ThisMacName, SystemFacts::companionDataFolder());
    case Kind::Paired:
        return std::make_shared<PairedFenwix>(*pairedPayload(), services.tokens, services.finder,
                                              services.settings);
    case Kind::Machine: {
        const Machine& m = *machinePayload();
        Tunnel::Target target{m.host, static_cast<int>(m.port), m.username};
        return std::make_shared<RemoteFenwix>(m.name, std::move(target), m.routesAllTraffic.value_or(false),
                                              SSHTrust{services.keys, services.knownHosts});
    }
    }
    return nullptr;
}

} // namespace Fenwix

size_t std::hash<Fenwix::Machine>::operator()(const Fenwix::Machine& m) const noexcept {
    size_t h = 0;
    Fenwix::mix(h, std::hash<std::string>{}(m.id.text()));
    Fenwix::mix(h, std::hash<std::string>{}(m.name));
    Fenwix::mix(h, std::hash<std::string>{}(m.host));
    Fenwix::mix(h, std::hash<int64_t>{}(m.port));
    Fenwix::mix(h, std::hash<std::string>{}(m.username));
    Fenwix::mix(h, m.routesAllTraffic ? (*m.routesAllTraffic ? 2 : 1) : 0);
    return h;
}

size_t std::hash<Fenwix::Destination>::operator()(const Fenwix::Destination& d) const noexcept {
    size_t h = d.m_payload.index();
    if (const auto* m = d.machinePayload())
        Fenwix::mix(h, std::hash<Fenwix::Machine>{}(*m));
    if (const auto* p = d.pairedPayload())
        Fenwix::mix(h, std::hash<Fenwix::PairedMac>{}(*p));
    return h;
}
