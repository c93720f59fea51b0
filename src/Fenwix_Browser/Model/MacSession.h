#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Fenwix_Browser/Model/Destination.h"
#include "Fenwix_Browser/Model/TabWindows.h"
#include "Platform/Clock.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Task.h"
#include "TrellikProtocol/Records.h"

namespace Platform {
class Settings;
}

namespace Fenwix {

class AppModel;
class DevBrowser;
class DevBrowserTab;

// Makes the dev browser of a destination: its link, its persistent website
// data store and the browser itself. The application's factory does the real
// work; tests substitute one with controlled latency and failure.
class BrowserFactory {
  public:
    virtual ~BrowserFactory() = default;
    virtual Platform::Task<Platform::Result<std::shared_ptr<DevBrowser>>>
    make(Destination destination, Trellik::BrowserIdentity identity) = 0;
};

// Binds every browser window to one destination at a time: the chosen
// destination, its dev browser, the last connection failure, and one window
// per tab of that browser, joined as window tabs. Main thread only.
class MacSession final : public TabWindowEvents {
  public:
    struct Dependencies {
        Platform::Settings& settings;
        BrowserFactory& factory;
        TabWindowLayer& windows;
        std::function<bool()> companionInstalled;
        Platform::Clock& clock = Platform::Clock::system();
    };

    static constexpr const char* LastDestinationKey = "lastDestination";
    static constexpr std::chrono::milliseconds QuitBound{2000};

    // The application's one session, made by the first call and never released.
    static MacSession& makeShared(Dependencies dependencies);
    static MacSession* shared();

    explicit MacSession(Dependencies dependencies);
    ~MacSession() override;
    MacSession(const MacSession&) = delete;
    MacSession& operator=(const MacSession&) = delete;

    const std::optional<Destination>& destination() const { return m_destination; }
    const std::shared_ptr<DevBrowser>& browser() const { return m_browser; }
    const std::optional<std::string>& failure() const { return m_failure; }
    const std::map<WindowKey, std::string>& assignments() const { return m_assignments; }
    int windowsWanted() const { return m_windowsWanted; }
    const std::optional<WindowKey>& leader() const { return m_leader; }
    const std::vector<WindowKey>& order() const { return m_order; }
    bool switching() const { return m_shutdowns > 0; }

    // The app model: its lists and pending links are followed from now on.
    void setModel(AppModel* model);
    AppModel* model() const { return m_model; }

    // Chooses the last destination, else this computer, else the first one, when none is chosen.
    void restore(const std::vector<Destination>& destinations);
    void select(std::optional<Destination> destination);
    // Replaces the dev browser by one for the chosen destination. Only the
    // latest of overlapping connects adopts a browser or records a failure.
    Platform::Task<void> connect();
    void openPendingLink();
    // After the saved lists changed: keeps the chosen destination when it is
    // still listed, else takes the listed one with its id (an edited or
    // re-paired Mac), else the first destination or none.
    void checkDestination(const std::vector<Destination>& destinations);
    // At quit: ends connects in flight and shuts the current dev browser down,
    // waiting at most `bound`.
    Platform::Task<void> shutDown(std::chrono::milliseconds bound = QuitBound);

    // The identity a dev browser for `destination` states to its hub.
    Trellik::BrowserIdentity identity(const Destination& destination) const;

    // The window half.
    void attach(const WindowKey& key);
    void windowClosed(const WindowKey& key);
    void watchTabGroups();
    DevBrowserTab* tab(const WindowKey& key) const;
    // A tab the person opened (New Tab, the tab bar's "+"): its window puts
    // the keyboard focus in its address field once it shows the tab.
    // The window may show it already: signalAddressFocus tells the windows.
    void focusAddressWhenShown(const std::string& tabID) {
        m_windows.holdKeysForNewTab();
        m_addressFocus.insert(tabID);
        m_addressFocusSignal.emit(tabID);
    }
    // Whether the window now showing `tabID` should focus its address; asked once.
    bool takeAddressFocus(const std::string& tabID) { return m_addressFocus.erase(tabID) > 0; }
    void syncWindows();
    void focusActiveTab();

    // TabWindowEvents
    void windowOpened(const WindowKey& key) override { attach(key); }
    void windowWillClose(const WindowKey& key) override { windowClosed(key); }
    void windowBecameActive(const WindowKey& key) override;

    sigc::signal<void()>& signalDestinationChanged() { return m_destinationChanged; }
    sigc::signal<void()>& signalBrowserChanged() { return m_browserChanged; }
    sigc::signal<void()>& signalFailureChanged() { return m_failureChanged; }
    sigc::signal<void()>& signalAssignmentsChanged() { return m_assignmentsChanged; }
    sigc::signal<void()>& signalWindowsWantedChanged() { return m_windowsWantedChanged; }
    sigc::signal<void()>& signalLeaderChanged() { return m_leaderChanged; }
    sigc::signal<void(const std::string& tabID)>& signalAddressFocus() { return m_addressFocusSignal; }

  private:
    static Platform::Task<void> connectTask(MacSession* self);
    void setDestination(std::optional<Destination> destination);
    void setBrowser(std::shared_ptr<DevBrowser> browser);
    void setFailure(std::optional<std::string> failure);
    void setLeader(std::optional<WindowKey> leader);
    void setWindowsWanted(int wanted);
    void follow(const std::shared_ptr<DevBrowser>& browser);
    void stopFollowing();
    void scheduleFollowPass();
    void applyPrivacy(const WindowKey& key);
    void adoptTabOrder();
    std::optional<WindowKey> firstVisible(const WindowKey& except, TabKind kind) const;

    Platform::Settings& m_settings;
    BrowserFactory& m_factory;
    TabWindowLayer& m_windows;
    std::function<bool()> m_companionInstalled;
    Platform::Clock& m_clock;
    AppModel* m_model = nullptr;
    Platform::ConnectionSet m_modelConnections;

    std::optional<Destination> m_destination;
    std::shared_ptr<DevBrowser> m_browser;
    std::optional<std::string> m_failure;
    // Each connect takes the next number; only the latest may adopt or fail.
    uint64_t m_generation = 0;
    int m_shutdowns = 0;
    bool m_quitting = false;
    // The destination id that the pending link must open on, when it named one.
    std::optional<std::string> m_linkTarget;

    std::map<WindowKey, std::string> m_assignments;
    int m_windowsWanted = 0;
    std::optional<WindowKey> m_leader;
    std::vector<WindowKey> m_order;
    std::set<GroupID> m_watchedGroups;
    Platform::ConnectionSet m_following;
    bool m_followPassScheduled = false;

    std::set<std::string> m_addressFocus;
    sigc::signal<void(const std::string&)> m_addressFocusSignal;
    sigc::signal<void()> m_destinationChanged;
    sigc::signal<void()> m_browserChanged;
    sigc::signal<void()> m_failureChanged;
    sigc::signal<void()> m_assignmentsChanged;
    sigc::signal<void()> m_windowsWantedChanged;
    sigc::signal<void()> m_leaderChanged;

    // Declared last: deferred work checks it before touching the members above.
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
