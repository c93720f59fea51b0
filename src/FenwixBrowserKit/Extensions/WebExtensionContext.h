#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Extensions/WebExtension.h"
#include "FenwixBrowserKit/Extensions/WebExtensionAction.h"
#include "Platform/ScopedConnection.h"

namespace Fenwix {

class WebExtensionController;
class WebExtensionTab;

// The scheme from which an extension's own pages and scripts load.
inline constexpr std::string_view ExtensionScheme = "fenwix-extension";

// One extension as it runs in a controller: its grants, its address and its
// action. Made for one extension and loaded into at most one controller.
class WebExtensionContext {
  public:
    // The values WebKit gives permission states, so that a status compares
    // the same everywhere it is shown or stored.
    enum class PermissionStatus {
        DeniedExplicitly = -3,
        DeniedImplicitly = -2,
        RequestedImplicitly = -1,
        Unknown = 0,
        RequestedExplicitly = 1,
        GrantedImplicitly = 2,
        GrantedExplicitly = 3,
    };

    explicit WebExtensionContext(WebExtension extension);
    WebExtensionContext(const WebExtensionContext&) = delete;
    WebExtensionContext& operator=(const WebExtensionContext&) = delete;

    const WebExtension& extension() const { return m_extension; }
    // A fresh UUID (lower case) per context; the host of its base URL.
    const std::string& uniqueIdentifier() const { return m_uniqueIdentifier; }
    // "fenwix-extension://<uuid>/".
    std::string baseURL() const;
    // The address of one of the extension's files (a leading "/" is dropped).
    std::string urlFor(std::string_view path) const;
    std::optional<std::string> optionsPageURL() const;

    PermissionStatus permissionStatus(const std::string& permission) const;
    void setPermissionStatus(const std::string& permission, PermissionStatus status);
    PermissionStatus matchPatternStatus(const MatchPattern& pattern) const;
    void setMatchPatternStatus(const MatchPattern& pattern, PermissionStatus status);
    bool hasPermission(const std::string& permission) const;
    // Whether a granted match pattern covers `url`.
    bool hasAccessTo(std::string_view url) const;

    bool isLoaded() const { return m_controller != nullptr; }
    WebExtensionController* controller() const { return m_controller; }

    // The action shown for `tab` (one action serves every tab here).
    WebExtensionAction& action() { return m_action; }
    WebExtensionAction* actionForTab(WebExtensionTab* tab);
    // What a click on the action button does: its popup when it has one,
    // else the extension's action.onClicked with the tab.
    void performAction(WebExtensionTab* tab);
    sigc::signal<void(WebExtensionTab*)>& signalActionClicked() { return m_actionClicked; }

  private:
    friend class WebExtensionController;

    WebExtension m_extension;
    std::string m_uniqueIdentifier;
    std::map<std::string, PermissionStatus> m_permissions;
    std::map<std::string, std::pair<MatchPattern, PermissionStatus>> m_patterns;
    WebExtensionController* m_controller = nullptr;
    WebExtensionAction m_action;
    Platform::ScopedConnection m_actionChanged;
    sigc::signal<void(WebExtensionTab*)> m_actionClicked;
};

inline bool isGranted(WebExtensionContext::PermissionStatus status) {
    return status == WebExtensionContext::PermissionStatus::GrantedExplicitly ||
           status == WebExtensionContext::PermissionStatus::GrantedImplicitly;
}

} // namespace Fenwix
