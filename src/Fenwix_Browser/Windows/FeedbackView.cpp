#include "Fenwix_Browser/Windows/FeedbackView.h"

#include <gtkmm/image.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>
#include <pangomm/layout.h>

#include "Fenwix_Browser/Model/BuildInfo.h"

namespace Fenwix {

using Fenwix_Browser::BuildInfo;
using Fenwix_Browser::FeedbackForm;
namespace Feedback = Fenwix_Browser::Feedback;

namespace {

Gtk::Label* heading(const char* text) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->add_css_class("heading");
    return label;
}

} // namespace

FeedbackView::FeedbackView(FeedbackForm::Sender sender)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 18), m_form(std::move(sender)) {
    set_margin(18);

    std::vector<Glib::ustring> kinds(FeedbackForm::Categories.begin(), FeedbackForm::Categories.end());
    m_kind.set_model(Gtk::StringList::create(kinds));
    m_kind.set_selected(0);
    auto* kindRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    auto* kindLabel = Gtk::make_managed<Gtk::Label>("Kind");
    kindLabel->set_hexpand(true);
    kindLabel->set_xalign(0);
    kindRow->append(*kindLabel);
    kindRow->append(m_kind);
    m_fields.append(*kindRow);

    m_fields.append(*heading("What happened, or what would help?"));
    m_message.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    m_message.set_accepts_tab(false);
    m_message.add_css_class("card");
    m_message.set_top_margin(6);
    m_message.set_bottom_margin(6);
    m_message.set_left_margin(6);
    m_message.set_right_margin(6);
    // Six lines at least; it grows with the text to twelve, then scrolls.
    int lineWidth = 0;
    int lineHeight = 0;
    m_message.create_pango_layout("Xg")->get_pixel_size(lineWidth, lineHeight);
    m_scroller.set_child(m_message);
    m_scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_scroller.set_propagate_natural_height(true);
    m_scroller.set_min_content_height(6 * lineHeight + 12);
    m_scroller.set_max_content_height(12 * lineHeight + 12);
    m_fields.append(m_scroller);

    m_fields.append(*heading("Email (optional, for a reply)"));
    m_email.set_input_purpose(Gtk::InputPurpose::EMAIL);
    m_fields.append(m_email);
    auto* footer = Gtk::make_managed<Gtk::Label>("Sent to the Fenwix team with the app and system version.");
    footer->set_xalign(0);
    footer->set_wrap(true);
    footer->add_css_class("dim-label");
    m_fields.append(*footer);
    append(m_fields);

    auto* warning = Gtk::make_managed<Gtk::Image>();
    warning->set_from_icon_name("dialog-warning-symbolic");
    m_failureRow.append(*warning);
    m_failure.set_wrap(true);
    m_failure.set_xalign(0);
    m_failure.set_selectable(true);
    m_failureRow.append(m_failure);
    m_failureRow.add_css_class("error");
    append(m_failureRow);

    m_send.add_css_class("suggested-action");
    m_send.set_halign(Gtk::Align::END);
    append(m_send);

    auto* check = Gtk::make_managed<Gtk::Image>();
    check->set_from_icon_name("emblem-ok-symbolic");
    m_thanks.append(*check);
    m_thanks.append(*Gtk::make_managed<Gtk::Label>(FeedbackForm::ThanksText));
    m_thanks.add_css_class("success");
    append(m_thanks);

    m_kind.property_selected().signal_changed().connect([this] {
        const auto selected = m_kind.get_selected();
        if (selected < FeedbackForm::Categories.size())
            m_form.category = FeedbackForm::Categories[selected];
    });
    m_message.get_buffer()->signal_changed().connect([this] {
        m_form.message = m_message.get_buffer()->get_text();
        update();
    });
    m_email.signal_changed().connect([this] {
        m_form.email = m_email.get_text();
        update();
    });
    m_email.signal_activate().connect([this] { m_form.send(); });
    m_send.signal_clicked().connect([this] { m_form.send(); });
    m_form.onChange = [this] { update(); };
    // Return in the window sends: the button is its default widget.
    signal_realize().connect([this] {
        if (auto* window = dynamic_cast<Gtk::Window*>(get_root()))
            window->set_default_widget(m_send);
    });
    update();
}

FeedbackView* FeedbackView::makeForBuild() {
    return Gtk::make_managed<FeedbackView>([](const Feedback::Request& request, Feedback::Done done) {
        // Not tied to the view: the request goes on when the window closes.
        Feedback::send(BuildInfo::current(), request, std::move(done));
    });
}

void FeedbackView::update() {
    const bool sent = m_form.sent();
    m_fields.set_visible(!sent);
    m_send.set_visible(!sent);
    m_thanks.set_visible(sent);
    m_failureRow.set_visible(!sent && m_form.failure().has_value());
    m_failure.set_text(m_form.failure().value_or(""));
    m_send.set_label(m_form.buttonTitle());
    m_send.set_sensitive(m_form.canSend());
}

} // namespace Fenwix
