#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include "FenwixBrowserKit/Extensions/ExtensionViewsModel.h"
#include "Platform/GLibPtr.h"
#include "Platform/ScopedConnection.h"

typedef struct _WebKitWebView WebKitWebView;

namespace Fenwix {

class ExtensionRuntime;

// Shows a popup's web view, which it does not own: it holds a reference while
// it shows it and gives the view up (unparented) when released or gone. WebKit has no
// fitting size, so the view measures the popup document once it has loaded
// and asks for max(360, width) by max(520, height).
class PopupWebView : public Gtk::Box {
  public:
    explicit PopupWebView(WebKitWebView* webView);
    ~PopupWebView() override;

    WebKitWebView* webView() const { return m_webView.get(); }
    // Gives the view up (unparents it) before this host goes.
    void release();
    // The size asked for, from the last measure of the document.
    ActionRow::Size size() const { return m_size; }
    sigc::signal<void()>& signalMeasured() { return m_measured; }

  private:
    static void loadChanged(WebKitWebView* view, int event, PopupWebView* self);
    void measure();

    Platform::GRef<WebKitWebView> m_webView;
    ActionRow::Size m_size;
    unsigned long m_loadHandler = 0;
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);
    sigc::signal<void()> m_measured;
};

// The toolbar's row of extension action buttons: one per loaded extension
// with an action, in the store's order, each with its icon, badge and
// tooltip, and a popover for the action's popup while the store's popup is
// that extension's.
class ExtensionActionButtons : public Gtk::Box {
  public:
    ExtensionActionButtons(WebExtensions& extensions, ExtensionRuntime& runtime);
    ~ExtensionActionButtons() override;

    class ActionButton : public Gtk::Button {
      public:
        ActionButton(ExtensionActionButtons& row, std::string id);
        ~ActionButton() override;
        const std::string& id() const { return m_id; }
        const ActionButtonState& state() const { return m_state; }
        void show(const ActionButtonState& state);
        Gtk::Label& badge() { return m_badge; }
        Gtk::Image& icon() { return m_icon; }
        Gtk::Popover& popover() { return m_popover; }
        PopupWebView* popupView() const { return m_popupView; }
        // Opens or closes the popover as the store's popup says.
        void followPopup();

      private:
        void releasePopup();

        ExtensionActionButtons& m_row;
        std::string m_id;
        ActionButtonState m_state;
        Gtk::Overlay m_overlay;
        Gtk::Image m_icon;
        Gtk::Label m_badge;
        Gtk::Popover m_popover;
        PopupWebView* m_popupView = nullptr;
        bool m_closingFromStore = false;
        Platform::ScopedConnection m_closeRequested;
    };

    // The buttons shown, in order.
    std::vector<ActionButton*> buttons() const;
    ActionButton* button(const std::string& id) const;
    WebExtensions& extensions() { return m_extensions; }
    ExtensionRuntime& runtime() { return m_runtime; }

    // Reads the store again (the watcher calls it; tests may too).
    void rebuild();

  private:
    WebExtensions& m_extensions;
    ExtensionRuntime& m_runtime;
    ActionRowWatcher m_watcher;
    std::vector<std::unique_ptr<ActionButton>> m_buttons;
    Platform::ScopedConnection m_popupChanged;
};

// The confirmation sheet of a Chrome Web Store install: a modal window over
// the browser window that draws a StoreInstallSheetModel.
class StoreInstallSheet : public Gtk::Window {
  public:
    static constexpr int Width = 440;

    // Made for the store's current request; `dismiss` closes the presentation.
    StoreInstallSheet(WebExtensions& extensions, std::function<void()> dismiss);

    StoreInstallSheetModel& model() { return m_model; }
    Gtk::Button& cancelButton() { return m_cancel; }
    Gtk::Button& addButton() { return m_add; }
    Gtk::Label& titleLabel() { return m_title; }
    Gtk::Label& subtitleLabel() { return m_subtitle; }
    Gtk::Box& body() { return m_body; }

  private:
    void sync();

    StoreInstallSheetModel m_model;
    Gtk::Box m_stack;
    Gtk::Image m_symbol;
    Gtk::Label m_title;
    Gtk::Label m_subtitle;
    Gtk::Box m_body;
    Gtk::Button m_cancel;
    Gtk::Button m_add;
};

// The style sheet of the extension views, once per display.
void installExtensionViewStyles();

} // namespace Fenwix
