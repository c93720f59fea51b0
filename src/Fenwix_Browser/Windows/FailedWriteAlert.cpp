#include "Fenwix_Browser/Windows/FailedWriteAlert.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <string>

#include "Platform/GLibPtr.h"

namespace Fenwix::FailedWriteAlert {

namespace {

// The message open over a window, kept on the window itself.
constexpr const char* OpenKey = "fenwix-failed-write-alert";

GtkWindow* windowOf(GtkWidget* near) {
    if (near) {
        if (auto* root = gtk_widget_get_root(near); root && GTK_IS_WINDOW(root))
            return GTK_WINDOW(root);
    }
    auto* application = g_application_get_default();
    return application && GTK_IS_APPLICATION(application)
               ? gtk_application_get_active_window(GTK_APPLICATION(application))
               : nullptr;
}

} // namespace

void show(GtkWidget* near, const Platform::Result<void>& written) {
    if (written)
        return;
    const std::string body = "The browser couldn't write your settings (" + written.error().message +
                             "), so this change will not be kept.";
    GtkWindow* parent = windowOf(near);
    if (!parent)
        return;
    if (auto* open = static_cast<AdwMessageDialog*>(g_object_get_data(G_OBJECT(parent), OpenKey))) {
        adw_message_dialog_set_body(open, body.c_str());
        return;
    }
    auto* dialog = ADW_MESSAGE_DIALOG(adw_message_dialog_new(parent, Heading, nullptr));
    // The error names paths: plain text, not markup.
    adw_message_dialog_set_body_use_markup(dialog, FALSE);
    adw_message_dialog_set_body(dialog, body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), Heading);
    adw_message_dialog_add_response(dialog, "close", "OK");
    adw_message_dialog_set_default_response(dialog, "close");
    adw_message_dialog_set_close_response(dialog, "close");
    g_object_set_data(G_OBJECT(parent), OpenKey, dialog);
    // The dialog may outlive its window: the handler holds the window weakly.
    auto* watch = new GWeakRef{};
    g_weak_ref_init(watch, parent);
    g_signal_connect_data(
        dialog, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            auto window =
                Platform::adoptGRef(static_cast<GObject*>(g_weak_ref_get(static_cast<GWeakRef*>(data))));
            if (window && g_object_get_data(window.get(), OpenKey) == widget)
                g_object_set_data(window.get(), OpenKey, nullptr);
        }),
        watch,
        [](gpointer data, GClosure*) {
            g_weak_ref_clear(static_cast<GWeakRef*>(data));
            delete static_cast<GWeakRef*>(data);
        },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace Fenwix::FailedWriteAlert
