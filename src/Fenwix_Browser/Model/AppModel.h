#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Links/PairedMac.h"
#include "FenwixBrowserKit/Links/Pairing.h"
#include "Fenwix_Browser/Model/Destination.h"
#include "Fenwix_Browser/Model/Machine.h"
#include "Platform/Error.h"
#include "Platform/Json.h"

namespace Platform {
class Settings;
}

namespace Fenwix {

// A page to open from outside, possibly on a named destination.
struct OpenLink {
    std::optional<std::string> machine;
    std::string url;
    bool operator==(const OpenLink&) const = default;
};

// The one application-wide model: the saved SSH Macs, the paired Macs, the
// browser's name, and what an opened URL asks for. It keeps its lists in the
// settings, derives the destinations from them and rewrites the destinations
// file for other programs after every change of a list. Main thread only.
//
// Each field has its own signal, emitted only when the value really changed;
// the field's save step runs on every assignment, equal or not.
class AppModel {
  public:
    struct Environment {
        Platform::Settings& settings;
        // Where "machines.json" goes (the application's data folder).
        std::filesystem::path dataFolder;
        // Whether this computer is a destination; asked on every read of destinations().
        std::function<bool()> companionInstalled;
        // The computer's name, the browser's name when none is stored.
        std::function<std::string()> computerName;
    };

    static constexpr const char* MachinesKey = "machines";
    static constexpr const char* PairedMacsKey = "pairedMacs";
    static constexpr const char* BrowserNameKey = "browserName";
    static constexpr const char* MachinesFileName = "machines.json";

    explicit AppModel(Environment environment);
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    const std::vector<Machine>& machines() const { return m_machines; }
    const std::vector<PairedMac>& pairedMacs() const { return m_pairedMacs; }
    const std::optional<PairingCode>& pendingPairing() const { return m_pendingPairing; }
    const std::optional<std::string>& pendingLink() const { return m_pendingLink; }
    const std::optional<std::string>& pendingMachine() const { return m_pendingMachine; }
    const std::string& browserName() const { return m_browserName; }

    void setMachines(std::vector<Machine> machines);
    void setPairedMacs(std::vector<PairedMac> macs);
    void setPendingPairing(std::optional<PairingCode> code);
    void setPendingLink(std::optional<std::string> url);
    void setPendingMachine(std::optional<std::string> id);
    // The name is taken whether or not it could be stored; the answer says which.
    Platform::Result<void> setBrowserName(std::string name);

    // This computer first (when the companion is installed), then the paired
    // Macs, then the saved Macs, each in list order.
    std::vector<Destination> destinations() const;

    // Routes a URL handed to the application: a pairing link, a web page or an open link.
    void open(const std::string& url);
    // ("fenwix-browser://open?url=…&machine=…") → the page and the named destination.
    static std::optional<OpenLink> parseOpenLink(const std::string& url);

    // Writes {"machines": [{"id", "kind", "name"}…]} pretty, keys sorted; failures are silent.
    void writeMachinesFile(const std::vector<Destination>& destinations) const;
    std::filesystem::path machinesFile() const { return m_environment.dataFolder / MachinesFileName; }

    // The file where an unreadable stored list was set aside, once that happened.
    const std::optional<std::filesystem::path>& setAside(const std::string& key) const;

    // The computer's name: PrettyHostname of /etc/machine-info, else the host name, else "Mac".
    static std::string defaultComputerName();

    sigc::signal<void()>& signalMachinesChanged() { return m_machinesChanged; }
    sigc::signal<void()>& signalPairedMacsChanged() { return m_pairedMacsChanged; }
    sigc::signal<void()>& signalPendingPairingChanged() { return m_pendingPairingChanged; }
    sigc::signal<void()>& signalPendingLinkChanged() { return m_pendingLinkChanged; }
    sigc::signal<void()>& signalBrowserNameChanged() { return m_browserNameChanged; }

  private:
    // A stored list that could not be read: its raw value waits to be set
    // aside until the first save would overwrite it.
    struct Unreadable {
        std::optional<Platform::Json::Value> raw;
        std::optional<std::filesystem::path> file;
    };

    template <typename T> std::vector<T> readList(const char* key);
    void keepUnreadable(const char* key);
    template <typename T> void storeList(const char* key, const std::vector<T>& list);

    Environment m_environment;
    std::map<std::string, Unreadable> m_unreadable;
    std::vector<Machine> m_machines;
    std::vector<PairedMac> m_pairedMacs;
    std::optional<PairingCode> m_pendingPairing;
    std::optional<std::string> m_pendingLink;
    std::optional<std::string> m_pendingMachine;
    std::string m_browserName;

    sigc::signal<void()> m_machinesChanged;
    sigc::signal<void()> m_pairedMacsChanged;
    sigc::signal<void()> m_pendingPairingChanged;
    sigc::signal<void()> m_pendingLinkChanged;
    sigc::signal<void()> m_browserNameChanged;
};

} // namespace Fenwix
