#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Extensions/WebExtensionController.h"
#include "Platform/Clock.h"
#include "Platform/Settings.h"
#include "Platform/Task.h"

namespace Fenwix {
class DevBrowser;
class ExtensionBridge;
class ExtensionControllerDelegate;
class ExtensionWindowSystem;
} // namespace Fenwix
#include "Platform/Error.h"

namespace Fenwix {

enum class WebExtensionsError {
    NotAnExtension = 1,
    InvalidName = 2,
    ContainsExtensionsFolder = 3,
    InsideDestination = 4
};
inline const char* errorDomain(WebExtensionsError) {
    return "WebExtensionsError";
}
inline const char* errorMessage(WebExtensionsError e) {
    switch (e) {
    case WebExtensionsError::NotAnExtension:
        return "That folder has no manifest.json, so it isn't an unpacked web extension.";
    case WebExtensionsError::InvalidName:
        return "That folder's name can't name an extension.";
    case WebExtensionsError::ContainsExtensionsFolder:
        return "That folder holds the extensions folder, so it can't be copied into it.";
    case WebExtensionsError::InsideDestination:
        return "That folder lies inside the extension it would replace.";
    }
    return "The extension couldn't be added.";
}

// The browser's one store of web extensions: unpacked extensions, each a
// sub-folder of the extensions folder whose name is its id, loaded into one
// controller with everything they ask for granted. Main thread only.
class WebExtensions {
  public:
    struct Loaded {
        std::string id;
        std::string name;
        std::optional<std::string> version;
        std::filesystem::path folder;
        std::optional<std::string> error;
        friend bool operator==(const Loaded&, const Loaded&) = default;
    };
    struct Popup {
        std::string id;
        // Keeps the action's context alive while the popup waits.
        std::shared_ptr<WebExtensionContext> context;
        WebExtensionAction* action = nullptr;
    };
    struct StoreRequest {
        std::string id;
        std::string name;
        friend bool operator==(const StoreRequest&, const StoreRequest&) = default;
    };
    // A verified package unpacked into a staging folder, waiting for consent.
    struct StoreInstall {
        std::string id;
        std::string name;
        std::optional<std::string> version;
        std::vector<std::string> permissions; // sorted
        std::vector<std::string> sites;       // "All websites", or the hosts, sorted and distinct
        std::filesystem::path folder;
        // Deletes the staging folder; harmless when it is already gone.
        void discard() const;
        friend bool operator==(const StoreInstall&, const StoreInstall&) = default;
    };

    // `controller` is for tests that record what the controller hears; a
    // plain controller is made otherwise.
    explicit WebExtensions(std::filesystem::path directory,
                           std::unique_ptr<WebExtensionController> controller = {});
    ~WebExtensions();
    WebExtensions(const WebExtensions&) = delete;
    WebExtensions& operator=(const WebExtensions&) = delete;

    // The application's store for $XDG_DATA_HOME/Fenwix Browser/Extensions.
    // The first call returns at once and starts loading every extension in it
    // (loadAllInBackground), so that the start never waits for them.
    static WebExtensions& shared();
    static std::filesystem::path defaultDirectory();

    WebExtensionController& controller() { return *m_controller; }
    const std::filesystem::path& directory() const { return m_directory; }
    // Where the installer records the store installs (outside `directory`).
    const std::filesystem::path& installRecords() const { return m_records; }
    const std::vector<Loaded>& loaded() const { return m_loaded; }
    const std::map<std::string, std::shared_ptr<WebExtensionContext>>& contexts() const { return m_contexts; }

    // Loads every entry of the folder here and now, in the code-point order
    // of the names.
    void loadAll();
    // The same, each folder read on a worker thread and its extension loaded
    // on this one between other work. An id loaded, added or removed while
    // its folder is read keeps what that did.
    Platform::Task<void> loadAllInBackground();
    void load(const std::filesystem::path& folder);
    Platform::Result<void> add(const std::filesystem::path& folder);
    void remove(const std::string& id);
    bool isStoreExtension(const std::string& id) const;
    // The application's settings, where the store feature's switch lives;
    // without them the feature is off.
    void setSettings(Platform::Settings* settings) { m_settings = settings; }
    Platform::Settings* settings() const { return m_settings; }

    // Downloads and verifies the package of `id`, unpacks it into a new
    // staging folder under `stagingParent` (the temporary folder when empty)
    // and describes it.
    static Platform::Task<Platform::Result<StoreInstall>>
    prepareStoreInstall(std::string id, std::filesystem::path stagingParent = {});
    static Platform::Result<StoreInstall> describeStaged(const std::string& id,
                                                         const std::filesystem::path& folder);
    // The hosts of `patterns` that name one, duplicates kept, in order.
    static std::vector<std::string> hosts(const std::vector<MatchPattern>& patterns);
    // Replaces any extension of that id with the staged one, marks it as a
    // store install (the record file, dated by `clock`) and loads it.
    Platform::Result<void> installFromStore(const StoreInstall& install,
                                            const Platform::Clock& clock = Platform::Clock::system());
    std::optional<std::string> id(const WebExtensionContext& context) const;

    // Connects the controller to the delegate and the bridge to `browser`
    // (the browser the application adopted last).
    void attach(const std::shared_ptr<DevBrowser>& browser);
    ExtensionBridge& bridge();
    ExtensionControllerDelegate& delegate();
    // The action of the extension `id` for the active tab (no tab while the
    // active page is private or no browser is attached); null when not loaded.
    WebExtensionAction* action(const std::string& id);
    void performAction(const std::string& id);
    ExtensionWindowSystem* windowSystem() const { return m_windowSystem.get(); }
    void setWindowSystem(std::unique_ptr<ExtensionWindowSystem> system);

    const std::optional<Popup>& popup() const { return m_popup; }
    void setPopup(std::optional<Popup> popup);
    int64_t actionsChanged() const { return m_actionsChanged; }
    void noteActionChanged();
    const std::optional<StoreRequest>& storeRequest() const { return m_storeRequest; }
    void setStoreRequest(std::optional<StoreRequest> request);
    // Counts the requests set so far: tells one request from a later one of
    // the same id, so that work begun for the first cannot end the second.
    uint64_t storeRequestSerial() const { return m_storeRequestSerial; }

    sigc::signal<void()>& signalLoaded() { return m_loadedSignal; }
    sigc::signal<void()>& signalPopup() { return m_popupSignal; }
    sigc::signal<void()>& signalActionsChanged() { return m_actionsChangedSignal; }
    sigc::signal<void()>& signalStoreRequest() { return m_storeRequestSignal; }

    // Whether `id` can name a sub-folder of the extensions folder: not empty,
    // not "." or "..", without "/" or NUL.
    static bool isSafeID(std::string_view id);

  private:
    void dropRecords(const std::string& id);
    void record(Loaded loaded);
    // Loads what was read of `folder` (the extension, or why it could not be).
    void adopt(const std::string& id, const std::filesystem::path& folder,
               Platform::Result<WebExtension> extension);
    void forgetStoreInstall(const std::string& id);

    std::unique_ptr<WebExtensionController> m_controller;
    std::vector<Loaded> m_loaded;
    std::filesystem::path m_directory;
    std::filesystem::path m_records;
    // When each id was last loaded or removed (a count of such changes), so
    // that a load read on a worker can tell whether the id changed meanwhile.
    std::map<std::string, uint64_t> m_changes;
    uint64_t m_lastChange = 0;
    Platform::Lifetime m_lifetime;
    std::map<std::string, std::shared_ptr<WebExtensionContext>> m_contexts;
    std::optional<Popup> m_popup;
    int64_t m_actionsChanged = 0;
    std::optional<StoreRequest> m_storeRequest;
    uint64_t m_storeRequestSerial = 0;
    Platform::Settings* m_settings = nullptr;
    std::shared_ptr<ExtensionBridge> m_bridge;
    std::unique_ptr<ExtensionControllerDelegate> m_delegate;
    std::unique_ptr<ExtensionWindowSystem> m_windowSystem;

    sigc::signal<void()> m_loadedSignal;
    sigc::signal<void()> m_popupSignal;
    sigc::signal<void()> m_actionsChangedSignal;
    sigc::signal<void()> m_storeRequestSignal;
};

} // namespace Fenwix
