#pragma once

#include <map>
#include <optional>
#include <string>

#include <sigc++/sigc++.h>

namespace Fenwix {

class WebExtensionContext;

// An extension's toolbar action: what the action button shows and whether it
// opens a popup. Changes made by the extension (chrome.action) are announced
// through `changed`, which the controller passes to its delegate.
class WebExtensionAction {
  public:
    explicit WebExtensionAction(WebExtensionContext& context);

    WebExtensionContext& context() const { return m_context; }

    // The title the extension set, else the manifest's default title, else the display name.
    std::string label() const;
    const std::string& badgeText() const { return m_badgeText; }
    bool isEnabled() const { return m_enabled; }
    // The extension-relative path of the smallest icon at least `size` pixels
    // wide (the largest when none is); absent without icons.
    std::optional<std::string> iconPath(int size) const;
    // The popup's address in the extension's scheme; absent without a popup.
    std::optional<std::string> popupURL() const;
    bool presentsPopup() const { return m_popup.has_value(); }

    void setLabel(std::optional<std::string> label);
    void setBadgeText(std::string text);
    void setEnabled(bool enabled);
    void setPopup(std::optional<std::string> path);

    // Asks whoever shows the popup to close it.
    void closePopup() { m_closePopup.emit(); }
    sigc::signal<void()>& signalClosePopup() { return m_closePopup; }
    sigc::signal<void()>& signalChanged() { return m_changed; }

  private:
    void changed() { m_changed.emit(); }

    WebExtensionContext& m_context;
    std::optional<std::string> m_label;
    std::string m_badgeText;
    bool m_enabled = true;
    std::optional<std::string> m_popup;
    sigc::signal<void()> m_changed;
    sigc::signal<void()> m_closePopup;
};

} // namespace Fenwix
