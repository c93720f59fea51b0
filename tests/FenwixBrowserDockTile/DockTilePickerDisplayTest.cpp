// The whole way from the application's icon picker to the launcher: the real
// picker stores and announces the choice on a private session bus, the real
// helper writes the override, and a fresh GtkIconTheme over the per-user
// folder finds the application's icon there.

#include <adwaita.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Fenwix_Browser/Model/AppIconColor.h"
#include "Fenwix_Browser/Windows/AppIcons.h"
#include "Platform/Settings.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

using namespace Fenwix;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

constexpr const char* AppID = "org.fenwix.Browser";

// A pixel of the coloured square above the mark (the mark's centre is
// white in every colour).
std::string colour(const fs::path& file) {
    GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!image)
        return "";
    const guchar* p = gdk_pixbuf_get_pixels(image) +
                      (gdk_pixbuf_get_height(image) / 5) * gdk_pixbuf_get_rowstride(image) +
                      (gdk_pixbuf_get_width(image) / 2) * gdk_pixbuf_get_n_channels(image);
    const std::string rgb{char(p[0]), char(p[1]), char(p[2])};
    g_object_unref(image);
    return rgb;
}

} // namespace

TEST(DockTilePicker, TheRealPickerChangesTheLaunchersIcon) {
    PrivateBus bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    TempDir home;
    fs::create_directories(home / "config" / "Fenwix Browser");
    fs::create_directories(home / "data");
    auto settings = Platform::Settings::open(home / "config" / "Fenwix Browser" / "settings.json");
    ChildProcess helper({FENWIX_DOCKTILE},
                        {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                         "XDG_CONFIG_HOME=" + (home / "config").string(),
                         "XDG_DATA_HOME=" + (home / "data").string(), "GSETTINGS_BACKEND=memory"},
                        G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    ASSERT_EQ(helper.readLine(), "ready");

    // This process stands for the application: the helper takes the
    // announcement only from the owner of the application's name. The
    // connection is the one the picker announces on, held for the test's
    // length as the application holds it (its last reference ends it).
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    GVariant* owned =
        g_dbus_connection_call_sync(session, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", AppID, 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    AppIcons icons(*settings, FENWIX_RESOURCES, AppID);
    AppIconPicker picker(icons, *settings);
    const fs::path override =
        home / "data" / "icons" / "hicolor" / "256x256" / "apps" / (std::string(AppID) + ".png");
    const std::string grape = colour(fs::path(FENWIX_RESOURCES) / "AppIcons" / "Grape.png");
    ASSERT_FALSE(grape.empty());

    picker.choose(AppIconColor::Grape);
    ASSERT_TRUE(runUntil([&] { return colour(override) == grape; }, 20s, "the override in Grape"));

    // A new icon theme over the per-user folder finds the override by the application's id.
    GtkIconTheme* theme = gtk_icon_theme_new();
    const std::string user = (home / "data" / "icons").string();
    const char* path[] = {user.c_str(), "/usr/share/icons", nullptr};
    gtk_icon_theme_set_search_path(theme, path);
    GtkIconPaintable* icon =
        gtk_icon_theme_lookup_icon(theme, AppID, nullptr, 256, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0));
    ASSERT_NE(icon, nullptr);
    GFile* file = gtk_icon_paintable_get_file(icon);
    ASSERT_NE(file, nullptr);
    gchar* found = g_file_get_path(file);
    EXPECT_EQ(std::string(found ? found : ""), override.string());
    g_free(found);
    g_object_unref(file);
    g_object_unref(icon);
    g_object_unref(theme);

    picker.choose(AppIconColor::Kiwi);
    EXPECT_TRUE(runUntil([&] { return !fs::exists(override); }, 20s, "the built-in icon again"));
    g_object_unref(session);
}
