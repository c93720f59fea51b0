#include "Fenwix_Browser/Windows/Updater.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <utility>

#include "FenwixBrowserKit/Widgets/DataText.h"

namespace Fenwix {

using Fenwix_Browser::BuildInfo;
using Fenwix_Browser::UpdateOutcome;

UpdateController::UpdateController(BuildInfo info, Fenwix_Browser::UpdateCheckOptions options)
    : m_info(std::move(info)), m_options(options), m_self(std::make_shared<UpdateController*>(this)) {}

UpdateController::~UpdateController() {
    *m_self = nullptr;
    if (m_dialog)
        gtk_window_destroy(GTK_WINDOW(m_dialog));
}

void UpdateController::start() {
    if (m_info.updateFeedUrl())
        check(true);
}

void UpdateController::checkForUpdates() {
    check(false);
}

void UpdateController::check(bool quiet) {
    ++m_checks;
    std::weak_ptr<UpdateController*> self = m_self;
    Fenwix_Browser::UpdateCheck::check(
        m_info,
        [self, quiet](UpdateOutcome outcome) {
            auto alive = self.lock();
            if (!alive || !*alive)
                return;
            UpdateController& controller = **alive;
            if (!quiet || outcome.kind == UpdateOutcome::Kind::Available)
                controller.present(outcome);
            if (controller.onOutcome)
                controller.onOutcome(outcome);
        },
        m_options);
}

namespace {

// The most lines of the feed's text the dialog shows.
constexpr int BodyLines = 6;

struct DownloadTarget {
    std::string url;
};

void responded(AdwMessageDialog*, const char* response, gpointer data) {
    auto* target = static_cast<DownloadTarget*>(data);
    if (g_strcmp0(response, "download") != 0 || !g_str_has_prefix(target->url.c_str(), "https://"))
        return;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(target->url.c_str(), nullptr, &error))
        g_clear_error(&error);
}

} // namespace

void UpdateController::present(const UpdateOutcome& outcome) {
    if (m_dialog)
        gtk_window_destroy(GTK_WINDOW(m_dialog));
    GtkWindow* parent = nullptr;
    if (GApplication* application = g_application_get_default();
        application && GTK_IS_APPLICATION(application))
        parent = gtk_application_get_active_window(GTK_APPLICATION(application));
    auto* dialog = ADW_MESSAGE_DIALOG(adw_message_dialog_new(
        parent, "Software Update", DataText::firstLines(outcome.text(), BodyLines).c_str()));
    // The version comes from the feed, whatever its length.
    DataText::boundMessage(dialog, 2, BodyLines);
    adw_message_dialog_add_response(dialog, "close", "OK");
    if (outcome.kind == UpdateOutcome::Kind::Available) {
        adw_message_dialog_add_response(dialog, "download", "Download");
        adw_message_dialog_set_response_appearance(dialog, "download", ADW_RESPONSE_SUGGESTED);
        adw_message_dialog_set_default_response(dialog, "download");
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(responded), new DownloadTarget{outcome.url},
            [](gpointer data, GClosure*) { delete static_cast<DownloadTarget*>(data); }, GConnectFlags(0));
    }
    adw_message_dialog_set_close_response(dialog, "close");
    m_dialog = dialog;
    std::weak_ptr<UpdateController*> self = m_self;
    auto* watch = new std::weak_ptr<UpdateController*>(self);
    g_signal_connect_data(
        dialog, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            auto alive = static_cast<std::weak_ptr<UpdateController*>*>(data)->lock();
            if (alive && *alive && (*alive)->m_dialog == ADW_MESSAGE_DIALOG(widget))
                (*alive)->m_dialog = nullptr;
        }),
        watch, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<UpdateController*>*>(data); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

Updater::Updater() : m_controller(BuildInfo::current()) {}

Updater& Updater::shared() {
    // A function-local static is made once even when two threads ask at once.
    static Updater* updater = new Updater();
    return *updater;
}

} // namespace Fenwix
