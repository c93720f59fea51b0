#pragma once

#include <memory>
#include <string>
#include <variant>

#include "FenwixBrowserKit/Links/PairedMac.h"
#include "Fenwix_Browser/Model/Machine.h"

namespace Platform {
class Settings;
}

namespace Fenwix {

class FenwixLink;
class KeyStore;
class KnownHosts;
class PairedMacFinder;

// What a link needs besides the destination itself: the application's
// settings, keychain-backed stores and the finder of paired Macs. All of them
// outlive every link made with them.
struct LinkServices {
    Platform::Settings& settings;
    PairedMacFinder& finder;
    TokenStore tokens;
    KeyStore& keys;
    KnownHosts& knownHosts;
};

// What the browser windows are bound to: this computer, a Mac paired over the
// network or a Mac saved for SSH. A plain value; equality is structural, so an
// edited Mac is another destination with the same id and data-store UUID.
class Destination {
  public:
    enum class Kind { ThisMac, Machine, Paired };

    static Destination thisMac() { return Destination(ThisMacTag{}); }
    static Destination machine(Machine machine) { return Destination(std::move(machine)); }
    static Destination paired(PairedMac mac) { return Destination(std::move(mac)); }

    static constexpr const char* ThisMacID = "this-mac";
    static constexpr const char* ThisMacName = "This Mac";
    static constexpr const char* ThisMacUUID = "6B7A3C1E-0000-4000-8000-000000000001";

    Kind kind() const { return static_cast<Kind>(m_payload.index()); }
    const Machine* machinePayload() const { return std::get_if<Machine>(&m_payload); }
    const PairedMac* pairedPayload() const { return std::get_if<PairedMac>(&m_payload); }

    // "this-mac", the machine's UUID text, or "paired-" and the device id.
    std::string id() const;
    // The identifier of the destination's own persistent website data.
    Platform::Uuid uuid() const;
    // The Mac's name, or "This Mac".
    std::string displayName() const;
    // A new companion link on every call.
    std::shared_ptr<FenwixLink> makeLink(LinkServices& services) const;

    bool operator==(const Destination&) const = default;

  private:
    struct ThisMacTag {
        bool operator==(const ThisMacTag&) const = default;
    };
    template <typename P> explicit Destination(P payload) : m_payload(std::move(payload)) {}
    std::variant<ThisMacTag, Machine, PairedMac> m_payload;

    friend struct std::hash<Destination>;
};

// The data-store UUID of a paired Mac: the first 16 bytes of the SHA-256 of
// its device id, with the version nibble 5 and the RFC 4122 variant.
Platform::Uuid pairedStoreUUID(const std::string& deviceId);

} // namespace Fenwix

template <> struct std::hash<Fenwix::Destination> {
    size_t operator()(const Fenwix::Destination& destination) const noexcept;
};
