#include "FenwixBrowserKit/Shell/PageDialogPresenter.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <variant>

#include "FenwixBrowserKit/Page/PageDialog.h"
#include "FenwixBrowserKit/Widgets/DataText.h"
#include "Platform/MainContext.h"

namespace Fenwix {
namespace {

// The response Escape and closing give: not a button, so it reads as dismissal.
constexpr const char* CloseResponse = "close";
// The most lines of the page's text the dialog shows.
constexpr int HeadingLines = 3;
constexpr int BodyLines = 12;

} // namespace

PageDialogPresenter::PageDialogPresenter(PendingDialog& dialogs, GtkWidget* anchor)
    : m_dialogs(dialogs), m_anchor(anchor) {
    m_connection = m_dialogs.signalChanged().connect([this] { sync(); });
    sync();
}

PageDialogPresenter::~PageDialogPresenter() {
    m_connection.disconnect();
    // A dialog still shown goes with its window and is answered "cancel".
    m_state.follow(std::nullopt);
    takeDown();
}

void PageDialogPresenter::sync() {
    const bool changed = m_state.follow(m_dialogs.dialog());
    const bool waiting = m_state.shown() && !m_state.answered();
    if (!changed && (m_shown || !waiting))
        return;
    takeDown();
    if (waiting)
        present();
}

void PageDialogPresenter::withdraw() {
    takeDown();
}

void PageDialogPresenter::present() {
    GtkRoot* root = m_anchor ? gtk_widget_get_root(m_anchor) : nullptr;
    if (!root || !GTK_IS_WINDOW(root) || !gtk_widget_get_mapped(m_anchor))
        return; // shown once the anchor is on screen (sync() again)
    // Heading and body are plain text: they come from the page.
    GtkWidget* widget = adw_message_dialog_new(
        GTK_WINDOW(root), DataText::firstLines(m_state.heading(), HeadingLines).c_str(), nullptr);
    auto* dialog = ADW_MESSAGE_DIALOG(widget);
    adw_message_dialog_set_body(dialog, DataText::firstLines(m_state.body(), BodyLines).c_str());
    adw_message_dialog_set_body_use_markup(dialog, FALSE);
    adw_message_dialog_set_heading_use_markup(dialog, FALSE);
    // However long the page's text, the dialog and its buttons stay on the screen.
    DataText::boundMessage(dialog, HeadingLines, BodyLines);
    const auto buttons = m_state.buttons();
    for (size_t i = 0; i < buttons.size(); ++i) {
        const std::string id = std::to_string(i);
        adw_message_dialog_add_response(dialog, id.c_str(), buttons[i].label.c_str());
        if (!buttons[i].cancel) {
            adw_message_dialog_set_response_appearance(dialog, id.c_str(), ADW_RESPONSE_SUGGESTED);
            adw_message_dialog_set_default_response(dialog, id.c_str());
        }
    }
    adw_message_dialog_set_close_response(dialog, CloseResponse);

    const auto& kind = m_state.shown()->kind;
    m_text = m_user = m_password = nullptr;
    if (std::holds_alternative<DialogKind::Prompt>(kind)) {
        m_text = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(m_text), m_state.text.c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(m_text), TRUE);
        g_signal_connect(m_text, "changed", G_CALLBACK(onChanged), this);
        adw_message_dialog_set_extra_child(dialog, m_text);
    } else if (std::holds_alternative<DialogKind::Login>(kind)) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
        m_user = gtk_entry_new();
        gtk_entry_set_placeholder_text(GTK_ENTRY(m_user), "Name");
        gtk_entry_set_input_purpose(GTK_ENTRY(m_user), GTK_INPUT_PURPOSE_FREE_FORM);
        gtk_editable_set_text(GTK_EDITABLE(m_user), m_state.user.c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(m_user), TRUE);
        m_password = gtk_password_entry_new();
        g_object_set(m_password, "placeholder-text", "Password", "activates-default", TRUE, nullptr);
        g_signal_connect(m_user, "changed", G_CALLBACK(onChanged), this);
        g_signal_connect(m_password, "changed", G_CALLBACK(onChanged), this);
        gtk_box_append(GTK_BOX(box), m_user);
        gtk_box_append(GTK_BOX(box), m_password);
        adw_message_dialog_set_extra_child(dialog, box);
    }
    m_shown = Platform::retainGRef(dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), this);
    gtk_window_present(GTK_WINDOW(dialog));
}

void PageDialogPresenter::takeDown() {
    if (!m_shown)
        return;
    const auto dialog = std::exchange(m_shown, nullptr);
    g_signal_handlers_disconnect_by_data(dialog.get(), this);
    for (GtkWidget* entry : {m_text, m_user, m_password})
        if (entry)
            g_signal_handlers_disconnect_by_data(entry, this);
    m_text = m_user = m_password = nullptr;
    // A dialog replaced while shown leaves no window behind.
    gtk_window_destroy(GTK_WINDOW(dialog.get()));
}

void PageDialogPresenter::onChanged(GtkWidget* entry, gpointer data) {
    auto* self = static_cast<PageDialogPresenter*>(data);
    const std::string text = gtk_editable_get_text(GTK_EDITABLE(entry));
    if (entry == self->m_text)
        self->m_state.text = text;
    else if (entry == self->m_user)
        self->m_state.user = text;
    else if (entry == self->m_password)
        self->m_state.password = text;
}

void PageDialogPresenter::onResponse(AdwMessageDialog* dialog, const char* response, gpointer data) {
    auto* self = static_cast<PageDialogPresenter*>(data);
    if (dialog != self->m_shown.get())
        return;
    // The dialog closes itself after this; forget it first, since the answer
    // may bring the page's next dialog at once.
    g_signal_handlers_disconnect_by_data(dialog, self);
    for (GtkWidget* entry : {self->m_text, self->m_user, self->m_password})
        if (entry)
            g_signal_handlers_disconnect_by_data(entry, self);
    const auto answered = std::exchange(self->m_shown, nullptr);
    self->m_text = self->m_user = self->m_password = nullptr;
    const std::string id = response ? response : "";
    if (id == CloseResponse || id.empty()) {
        self->m_state.dismiss();
    } else {
        self->m_state.press(static_cast<size_t>(std::stoul(id)));
    }
    // The password field goes with the dialog.
    self->m_state.password.clear();
    // Once the dialog has finished its own response handling it is ended,
    // so that no answered dialog stays behind as a hidden window.
    Platform::postToMain([answered] { gtk_window_destroy(GTK_WINDOW(answered.get())); });
}

} // namespace Fenwix
