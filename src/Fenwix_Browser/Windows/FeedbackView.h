#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "Fenwix_Browser/Model/FeedbackForm.h"

namespace Fenwix {

// The content of the "feedback" window: the kind, the message (6 to 12 lines
// high, then scrolling), an optional e-mail address and the send button,
// which is the window's default widget; after a failure its text above the
// button, after success only the thanks. The rules are FeedbackForm's.
class FeedbackView : public Gtk::Box {
  public:
    explicit FeedbackView(Fenwix_Browser::FeedbackForm::Sender sender);
    // A view that sends with the build's own information.
    static FeedbackView* makeForBuild();

    Fenwix_Browser::FeedbackForm& form() { return m_form; }
    Gtk::DropDown& kind() { return m_kind; }
    Gtk::TextView& message() { return m_message; }
    Gtk::ScrolledWindow& messageScroller() { return m_scroller; }
    Gtk::Entry& email() { return m_email; }
    Gtk::Button& sendButton() { return m_send; }
    Gtk::Box& failureRow() { return m_failureRow; }
    Gtk::Label& failureLabel() { return m_failure; }
    Gtk::Box& thanksRow() { return m_thanks; }
    Gtk::Box& fields() { return m_fields; }

  private:
    void update();

    Fenwix_Browser::FeedbackForm m_form;
    Gtk::Box m_fields{Gtk::Orientation::VERTICAL, 12};
    Gtk::DropDown m_kind;
    Gtk::ScrolledWindow m_scroller;
    Gtk::TextView m_message;
    Gtk::Entry m_email;
    Gtk::Box m_failureRow{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Label m_failure;
    Gtk::Button m_send;
    Gtk::Box m_thanks{Gtk::Orientation::HORIZONTAL, 8};
};

} // namespace Fenwix
