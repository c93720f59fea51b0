#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Task.h"

// What the extension views show, decided without widgets: the store install
// sheet's state and texts, the action buttons' row and the extensions list.
// The GTK views draw these and forward the user's commands to them.
namespace Fenwix {

class WebExtensionAction;

// The plain-words text of a permission key; an unknown key is shown as it is.
std::string permissionDescription(std::string_view key);

// One line of the store install sheet's "It can:" box.
struct CapabilityRow {
    std::string symbol;
    std::string text;
    friend bool operator==(const CapabilityRow&, const CapabilityRow&) = default;
};

// The sheet that asks before a Chrome Web Store package is installed. It
// prepares the package as soon as it starts; Add installs it, Cancel throws
// it away. The preparing belongs to the sheet and ends with it; an install
// outlives it.
class StoreInstallSheetModel {
  public:
    using Install = WebExtensions::StoreInstall;
    using Prepare = std::function<Platform::Task<Platform::Result<Install>>(std::string id)>;
    using Installer = std::function<Platform::Task<Platform::Result<void>>(const Install&)>;

    enum class State { Preparing, Ready, PreparationFailed, Installing, InstallFailed };
    enum class Body { Progress, Capabilities, Failure };

    static constexpr std::string_view Note =
        "Chrome extensions run here experimentally: some features may not "
        "work. It was downloaded from the store and its signature checked.";
    static constexpr std::string_view Progress = "Downloading and checking\u2026";

    // The sheet for the store's current request; `dismiss` closes its presentation.
    StoreInstallSheetModel(WebExtensions& extensions, std::function<void()> dismiss);
    ~StoreInstallSheetModel();
    StoreInstallSheetModel(const StoreInstallSheetModel&) = delete;
    StoreInstallSheetModel& operator=(const StoreInstallSheetModel&) = delete;

    // Starts preparing (once). Tests pass their own steps; by default the
    // store downloads, checks and stages the package, and installs it.
    void start(Prepare prepare = {}, Installer installer = {});

    const WebExtensions::StoreRequest& request() const { return m_request; }
    uint64_t serial() const { return m_serial; }
    const std::optional<Install>& install() const { return m_install; }
    const std::optional<std::string>& failure() const { return m_failure; }
    bool working() const { return m_working; }

    State state() const;
    Body body() const;
    std::string title() const;
    std::string subtitle() const;
    std::vector<CapabilityRow> capabilities() const;
    bool canAdd() const { return m_install && !m_working; }

    // Throws a staged package away, clears the store's request and closes.
    void cancel();
    // Installs the staged package; does nothing while it cannot.
    void add();

    sigc::signal<void()>& signalChanged() { return m_changed; }

  private:
    static Platform::Task<void> preparing(std::weak_ptr<char> alive, StoreInstallSheetModel* self,
                                          Platform::CancellationToken token, Prepare prepare);
    static Platform::Task<void> installing(std::weak_ptr<char> alive, StoreInstallSheetModel* self,
                                           WebExtensions& extensions, uint64_t serial, Install install,
                                           Installer installer, std::function<void()> dismiss);

    WebExtensions& m_extensions;
    std::function<void()> m_dismiss;
    WebExtensions::StoreRequest m_request;
    uint64_t m_serial;
    Installer m_installer;
    std::optional<Install> m_install;
    std::optional<std::string> m_failure;
    bool m_working = true;
    bool m_started = false;
    Platform::CancellationToken m_token;
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);
    sigc::signal<void()> m_changed;
};

// One extension's button in the toolbar, read from its action.
struct ActionButtonState {
    std::string id;
    WebExtensionAction* action = nullptr;
    std::string label;
    std::string badge;
    bool enabled = true;
    // The action's icon file for 18 pixels; none shows the fallback symbol.
    std::optional<std::filesystem::path> icon;
    friend bool operator==(const ActionButtonState&, const ActionButtonState&) = default;
};

namespace ActionRow {

inline constexpr std::string_view FallbackSymbol = "puzzlepiece.extension";
inline constexpr int IconSize = 18;
// The largest icon file drawn: the window reads it whole on the main thread,
// and a larger one shows the fallback symbol.
inline constexpr uintmax_t MaxIconBytes = 4 * 1024 * 1024;
inline constexpr int MinimumPopupWidth = 360;
inline constexpr int MinimumPopupHeight = 520;

// The buttons of the extensions that loaded and have an action, in load order.
std::vector<ActionButtonState> buttons(WebExtensions& extensions);
// Whether the button of `id` shows its popover: the store's pending popup is its.
bool showsPopup(const WebExtensions& extensions, std::string_view id);
// The user closed the popover of `id`: the popup closes when it is still that
// extension's; a stale popover leaves the store alone.
void popoverClosed(WebExtensions& extensions, std::string_view id);

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
// The popover's size for a popup document of `fitting` size.
Size popupSize(Size fitting);

} // namespace ActionRow

// Tells the action row when to build itself again: the store's extensions or
// actions changed, or the attached browser's active tab did.
class ActionRowWatcher {
  public:
    explicit ActionRowWatcher(WebExtensions& extensions);
    ~ActionRowWatcher();
    ActionRowWatcher(const ActionRowWatcher&) = delete;
    ActionRowWatcher& operator=(const ActionRowWatcher&) = delete;

    sigc::signal<void()>& signalRebuild() { return m_rebuild; }

  private:
    void follow();
    void rebuild();

    WebExtensions& m_extensions;
    std::weak_ptr<DevBrowser> m_browser;
    Platform::ConnectionSet m_connections;
    Platform::ScopedConnection m_activeChanged;
    sigc::signal<void()> m_rebuild;
};

// One row of the extensions list.
struct ExtensionListRow {
    enum class Detail { Error, Store, Folder };
    std::string id;
    std::string title;
    std::string detail;
    Detail kind = Detail::Folder;
    friend bool operator==(const ExtensionListRow&, const ExtensionListRow&) = default;
};

// The extensions list: its rows from the store, and the add and remove
// commands with the message of the last failed add.
class WebExtensionsListModel {
  public:
    static constexpr std::string_view Header =
        "Unpacked Manifest V3 extensions (the common browser-extension "
        "format), loaded into the Dev Browser.";
    static constexpr std::string_view NoneLoaded = "None loaded.";
    static constexpr std::string_view ChooserTitle =
        "Choose an unpacked web extension: a folder with a manifest.json.";

    explicit WebExtensionsListModel(WebExtensions& extensions) : m_extensions(extensions) {}

    std::vector<ExtensionListRow> rows() const;
    bool isEmpty() const { return m_extensions.loaded().empty(); }
    const std::optional<std::string>& error() const { return m_error; }

    // What the folder chooser gave: none when it was cancelled.
    void chosen(const std::optional<std::filesystem::path>& folder);
    void remove(const std::string& id);

    sigc::signal<void()>& signalErrorChanged() { return m_errorChanged; }

  private:
    WebExtensions& m_extensions;
    std::optional<std::string> m_error;
    sigc::signal<void()> m_errorChanged;
};

} // namespace Fenwix
