#pragma once

#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "FenwixBrowserKit/Session/PageField.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Task.h"

namespace Fenwix {

class WebKitPage;

// The "Blocking" section of the server pane: a comma-separated field of URL
// patterns that the page's requests must not reach. The view only edits and
// applies the list; the page keeps the list in force, and the buttons and the
// count follow it. Main thread only.
class BlockingView : public Gtk::Box {
  public:
    explicit BlockingView(WebKitPage& page);
    ~BlockingView() override;

    // Applies the field's patterns (what Return in the field and Block/Update do).
    void apply();
    // Empties the field, then applies (what "Unblock All" does).
    void unblockAll();

    const std::optional<std::string>& error() const { return m_error; }
    // How many applies ended and wrote what they got.
    int appliesEnded() const { return m_appliesEnded; }

    Gtk::Entry& field() { return m_field; }
    Gtk::Button& applyButton() { return m_apply; }
    Gtk::Button& unblockAllButton() { return m_unblockAll; }
    Gtk::Box& countRow() { return m_countRow; }
    Gtk::Label& countLabel() { return m_count; }
    Gtk::Label& errorLabel() { return m_errorLabel; }

  private:
    Platform::Task<void> applyNow(std::vector<std::string> patterns);
    void pageChanged(PageField field);
    void showInForce();

    // Reset first when the view goes, so that nothing resumed meanwhile touches it.
    Platform::Lifetime m_lifetime;
    WebKitPage& m_page;
    Platform::ScopedConnection m_pageChanged;
    std::optional<std::string> m_error;
    int m_appliesEnded = 0;

    Gtk::Label m_note;
    Gtk::Entry m_field;
    Gtk::Box m_buttons;
    Gtk::Button m_apply;
    Gtk::Button m_unblockAll;
    Gtk::Box m_countRow;
    Gtk::Image m_countIcon;
    Gtk::Label m_count;
    Gtk::Label m_errorLabel;
    Gtk::Box m_spacer;
};

} // namespace Fenwix
