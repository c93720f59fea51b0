// fenwix-browser-docktile: keeps the launcher's icon of Fenwix Browser in the
// colour chosen in the application, light or dark with the desktop, also
// while the application is not running. Started by the session's autostart
// entry; SIGTERM lets go of the tile and leaves the icon as it is.

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "FenwixBrowserDockTile/DockTilePlugIn.h"
#include "FenwixBrowserDockTile/DockTileSystem.h"

using namespace FenwixBrowserDockTile;
namespace fs = std::filesystem;

int main() {
    gchar* link = g_file_read_link("/proc/self/exe", nullptr);
    const fs::path program = link ? fs::path(link) : fs::path(".");
    g_free(link);
    const fs::path resources = resourcesBeside(program);

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus)
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    const fs::path settingsFile = fs::path(g_get_user_config_dir()) / "Fenwix Browser" / "settings.json";
    SessionNotifications notifications(bus);
    SystemEnvironment environment(bus, resources, settingsFile);
    const std::string id = environment.applicationId().value_or("org.fenwix.Browser");
    auto tile = std::make_shared<IconThemeTile>(id, fs::path(g_get_user_data_dir()) / "icons");

    FenwixBrowserDockTilePlugIn plugIn(notifications, environment);
    plugIn.setDockTile(tile);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct Ending {
        FenwixBrowserDockTilePlugIn* plugIn;
        GMainLoop* loop;
    } ending{&plugIn, loop};
    auto stop = +[](gpointer data) -> gboolean {
        auto* e = static_cast<Ending*>(data);
        e->plugIn->setDockTile(nullptr);
        g_main_loop_quit(e->loop);
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, stop, &ending);
    g_unix_signal_add(SIGINT, stop, &ending);
    // The bus takes match rules, and GDBus learns the application name's
    // owner, in the order of the connection's messages: once a call sent after
    // them is answered, an announcement is no longer dropped for being early.
    if (bus) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
    }
    // Tells whoever started it (a test, the run command) that the tile is drawn
    // and that announcements from now on are taken.
    g_print("ready\n");
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    if (bus)
        g_object_unref(bus);
    return 0;
}
