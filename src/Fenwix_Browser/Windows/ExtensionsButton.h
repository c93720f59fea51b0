#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include "FenwixBrowserKit/Extensions/ExtensionViewsModel.h"
#include "Platform/ScopedConnection.h"

namespace Gtk {
class Window;
}

namespace Fenwix {

class ExtensionActionButtons;
class ExtensionRuntime;

// Asks the user for a folder. The application uses the desktop's folder
// chooser; tests answer through their own.
class FolderChooser {
  public:
    virtual ~FolderChooser() = default;
    // Calls `done` once, with the folder or none when the user cancelled.
    virtual void choose(Gtk::Window* parent, const std::string& title, const std::string& acceptLabel,
                        std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// GTK 4.8's native folder chooser (a portal where there is one).
std::unique_ptr<FolderChooser> makeNativeFolderChooser();

// The loaded extensions with "Add Extension…" and "Remove".
class WebExtensionsList : public Gtk::Box {
  public:
    WebExtensionsList(WebExtensions& extensions, std::shared_ptr<FolderChooser> chooser);
    ~WebExtensionsList() override;

    WebExtensionsListModel& model() { return m_model; }
    Gtk::Button& addButton() { return m_add; }
    Gtk::Label& errorLabel() { return m_error; }
    Gtk::Label& emptyLabel() { return m_empty; }
    Gtk::Box& rows() { return m_rows; }
    // The row widgets' title, detail and Remove button of `id`, when listed.
    struct RowParts {
        Gtk::Label* title = nullptr;
        Gtk::Label* detail = nullptr;
        Gtk::Button* remove = nullptr;
    };
    std::optional<RowParts> row(const std::string& id) const;

    void add();

  private:
    void syncRows();
    void syncError();

    WebExtensionsListModel m_model;
    std::shared_ptr<FolderChooser> m_chooser;
    Gtk::Button m_add;
    Gtk::Label m_error;
    Gtk::Label m_empty;
    Gtk::Box m_rows;
    std::map<std::string, RowParts> m_rowParts;
    Platform::ScopedConnection m_loaded;
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);
};

// The toolbar's "Extensions" button: its popover holds the list.
class ExtensionsButton : public Gtk::MenuButton {
  public:
    static constexpr int PopoverWidth = 420;
    static constexpr int PopoverHeight = 260;

    explicit ExtensionsButton(WebExtensions& extensions = WebExtensions::shared(),
                              std::shared_ptr<FolderChooser> chooser = makeNativeFolderChooser());

    bool showing() const { return m_popover.get_visible(); }
    Gtk::Popover& listPopover() { return m_popover; }
    WebExtensionsList& list() { return m_list; }

  private:
    Gtk::Popover m_popover;
    WebExtensionsList m_list;
};

// The toolbar item of the extensions' action buttons.
class ExtensionActionsItem : public Gtk::Box {
  public:
    ExtensionActionsItem();
    ExtensionActionsItem(WebExtensions& extensions, ExtensionRuntime& runtime);
    ExtensionActionButtons& buttons() { return *m_buttons; }

  private:
    ExtensionActionButtons* m_buttons;
};

} // namespace Fenwix
