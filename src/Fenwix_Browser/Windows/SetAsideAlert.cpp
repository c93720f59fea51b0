#include "Fenwix_Browser/Windows/SetAsideAlert.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include "Fenwix_Browser/Model/SetAsideText.h"

namespace Fenwix {

SetAsideAlert::SetAsideAlert(GtkApplication* application)
    : m_application(application), m_self(std::make_shared<SetAsideAlert*>(this)) {
    m_setAside = Platform::Files::signalSetAside().connect([this] { present(); });
    // A window that comes later carries what was set aside before it.
    m_windowAdded = g_signal_connect_swapped(
        application, "window-added", G_CALLBACK(+[](SetAsideAlert* self) {
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE,
                +[](gpointer data) {
                    auto alive = static_cast<std::weak_ptr<SetAsideAlert*>*>(data)->lock();
                    if (alive && *alive)
                        (*alive)->present();
                    return G_SOURCE_REMOVE;
                },
                new std::weak_ptr<SetAsideAlert*>(self->m_self),
                [](gpointer data) { delete static_cast<std::weak_ptr<SetAsideAlert*>*>(data); });
        }),
        this);
}

SetAsideAlert::~SetAsideAlert() {
    *m_self = nullptr;
    if (m_windowAdded)
        g_signal_handler_disconnect(m_application, m_windowAdded);
}

void SetAsideAlert::present() {
    auto taken = Platform::Files::takeSetAside();
    m_files.insert(m_files.end(), taken.begin(), taken.end());
    if (m_files.empty())
        return;
    const std::string body = SetAsideText::body(m_files, g_get_home_dir());
    if (m_dialog) {
        // Still open: it shows every file so far.
        adw_message_dialog_set_body(m_dialog, body.c_str());
        return;
    }
    GtkWindow* parent = gtk_application_get_active_window(m_application);
    if (!parent)
        return;
    m_dialog = ADW_MESSAGE_DIALOG(adw_message_dialog_new(parent, SetAsideText::Heading, nullptr));
    // Paths are plain text, not markup.
    adw_message_dialog_set_body_use_markup(m_dialog, FALSE);
    adw_message_dialog_set_body(m_dialog, body.c_str());
    gtk_window_set_title(GTK_WINDOW(m_dialog), SetAsideText::Heading);
    adw_message_dialog_add_response(m_dialog, "close", "OK");
    adw_message_dialog_set_default_response(m_dialog, "close");
    adw_message_dialog_set_close_response(m_dialog, "close");
    auto* watch = new std::weak_ptr<SetAsideAlert*>(m_self);
    g_signal_connect_data(
        m_dialog, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            auto alive = static_cast<std::weak_ptr<SetAsideAlert*>*>(data)->lock();
            if (alive && *alive && (*alive)->m_dialog == ADW_MESSAGE_DIALOG(widget)) {
                // Read: the next file set aside starts a message of its own.
                (*alive)->m_dialog = nullptr;
                (*alive)->m_files.clear();
            }
        }),
        watch, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<SetAsideAlert*>*>(data); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(m_dialog));
}

} // namespace Fenwix
