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
    // Tells whoever started it (a test, the run command) that the tile is drawn.
    g_print("ready\n");
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    if (bus)
        g_object_unref(bus);
    return 0;
}
