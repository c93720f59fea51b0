// The application icon: the stored choice, the announcement on a private
// session bus (after the settings file holds the value, before the windows'
// icon changes), failures that keep the value, the icon an X11 window
// carries, and the picker.

#include <adwaita.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "Fenwix_Browser/Windows/AppIcons.h"
#include "Platform/Files.h"
#include "Platform/Settings.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"
#include "Support/WindowPicture.h"

// Xlib last: its macros (None, Status) clash with the C++ headers above.
// clang-format off
#include <gdk/x11/gdkx.h>
// clang-format on

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;
using TestSupport::runUntil;
namespace fs = std::filesystem;

constexpr const char* AppID = "org.fenwix.Browser";

TEST(AppIconColor, TheStoredChoiceIsKiwiUnlessARawValueIsStored) {
    struct Case {
        std::optional<std::string> stored;
        AppIconColor expected;
    };
    const Case cases[] = {
        {std::nullopt, AppIconColor::Kiwi}, {"Kiwi", AppIconColor::Kiwi},   {"purple", AppIconColor::Kiwi},
        {"", AppIconColor::Kiwi},           {"grape", AppIconColor::Grape}, {"flame", AppIconColor::Flame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        auto settings = Platform::Settings::inMemory();
        if (c.stored) {
            ASSERT_TRUE(settings->set(AppIcon::SettingsKey, *c.stored));
        }
        EXPECT_EQ(AppIcon::stored(*settings), c.expected);
    }
    EXPECT_EQ(AppIcon::title(AppIconColor::Dandelion), "Dandelion");
}

// What the bus saw of the announcement, and what was true at the moment it left.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> sentWithFile; // the settings file's "appIcon" when each left
    std::vector<std::string> sentWithIcon; // the windows' icon name when each left
    int received = 0;
};

class AppIconsOnBus : public testing::Test {
  protected:
    void SetUp() override {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        adw_init();
        settings = Platform::Settings::open(folder / "settings.json");
        GError* error = nullptr;
        // The application's own connection: its outgoing messages pass this filter as they leave.
        sender = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_TRUE(sender) << (error ? error->message : "");
        filter = g_dbus_connection_add_filter(sender, &AppIconsOnBus::outgoing, this, nullptr);
        // Another peer on the bus, as the launcher's helper is.
        listener = g_dbus_connection_new_for_address_sync(
            bus.address().c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_TRUE(listener) << (error ? error->message : "");
        subscription = g_dbus_connection_signal_subscribe(
            listener, nullptr, AppIcons::Interface, AppIcons::Member, AppIcons::ObjectPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto* heard = static_cast<Heard*>(data);
                if (!parameters || g_variant_n_children(parameters) == 0) {
                    std::lock_guard lock(heard->mutex);
                    ++heard->received;
                }
            },
            &heard, nullptr);
        // The match rule is in place once a round trip has passed.
        g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                    -1, nullptr, nullptr);
    }
    void TearDown() override {
        if (sender)
            g_dbus_connection_remove_filter(sender, filter);
        if (listener) {
            g_dbus_connection_signal_unsubscribe(listener, subscription);
            g_object_unref(listener);
        }
        if (sender)
            g_object_unref(sender);
        for (auto& w : windows)
            w->destroy();
        TestSupport::runPending();
    }

    static GDBusMessage* outgoing(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        auto* self = static_cast<AppIconsOnBus*>(data);
        if (!incoming && g_strcmp0(g_dbus_message_get_member(message), AppIcons::Member) == 0) {
            // The sending thread; the main thread waits in the flush meanwhile.
            auto file = Platform::Files::readJson(self->folder / "settings.json");
            std::string stored = file && file->is_object() ? file->value(AppIcon::SettingsKey, "") : "";
            const char* icon = gtk_window_get_default_icon_name();
            std::lock_guard lock(self->heard.mutex);
            self->heard.sentWithFile.push_back(stored);
            self->heard.sentWithIcon.push_back(icon ? icon : "");
        }
        return message;
    }
    int received() {
        std::lock_guard lock(heard.mutex);
        return heard.received;
    }

    TestSupport::PrivateBus bus;
    TestSupport::TempDir folder;
    TestSupport::TempDir emptyResources;
    std::unique_ptr<Platform::Settings> settings;
    GDBusConnection* sender = nullptr;
    GDBusConnection* listener = nullptr;
    guint filter = 0;
    guint subscription = 0;
    Heard heard;
    std::vector<std::unique_ptr<Gtk::Window>> windows;
};

TEST_F(AppIconsOnBus, AChoiceIsStoredThenAnnouncedThenApplied) {
    AppIcons icons(*settings, AppIcons::defaultResources(), AppID);
    ASSERT_TRUE(icons.apply(AppIconColor::Kiwi));
    EXPECT_EQ(icons.iconName(), AppID);

    EXPECT_TRUE(icons.select(AppIconColor::Grape).applied);
    EXPECT_EQ(settings->get<std::string>(AppIcon::SettingsKey), "grape");
    EXPECT_EQ(icons.iconName(), std::string(AppID) + ".grape");
    EXPECT_STREQ(gtk_window_get_default_icon_name(), (std::string(AppID) + ".grape").c_str());
    ASSERT_TRUE(runUntil([&] { return received() == 1; }, 10s, "the announcement"));
    std::lock_guard lock(heard.mutex);
    ASSERT_EQ(heard.sentWithFile.size(), 1u);
    EXPECT_EQ(heard.sentWithFile[0], "grape") << "announced before the settings file held the choice";
    EXPECT_EQ(heard.sentWithIcon[0], AppID) << "the icon changed before the announcement";
}

TEST_F(AppIconsOnBus, AMissingIconKeepsTheValueStillAnnouncesAndKiwiAlwaysWorks) {
    fs::create_directories(emptyResources.path() / "AppIcons");
    AppIcons icons(*settings, emptyResources.path(), AppID);
    ASSERT_TRUE(icons.apply(AppIconColor::Kiwi));

    EXPECT_FALSE(icons.select(AppIconColor::Teal).applied);
    EXPECT_EQ(settings->get<std::string>(AppIcon::SettingsKey), "teal");
    EXPECT_EQ(icons.iconName(), AppID) << "the windows' icon changed";
    ASSERT_TRUE(runUntil([&] { return received() == 1; }, 10s, "the announcement of the failed choice"));

    // A file that is no image fails the same way.
    std::ofstream(emptyResources.path() / "AppIcons" / "Berry.png") << "not an image";
    EXPECT_FALSE(icons.apply(AppIconColor::Berry));

    EXPECT_TRUE(icons.select(AppIconColor::Kiwi).applied);
    EXPECT_EQ(settings->get<std::string>(AppIcon::SettingsKey), "kiwi");
    EXPECT_TRUE(runUntil([&] { return received() == 2; }, 10s, "the second announcement"));

    // The picker: the red text, and the ring back on the previous colour.
    AppIconPicker picker(icons, *settings);
    windows.push_back(std::make_unique<Gtk::Window>());
    windows.back()->set_child(picker);
    windows.back()->present();
    EXPECT_EQ(picker.chosen(), AppIconColor::Kiwi);
    EXPECT_FALSE(picker.failure().get_visible());
    picker.choose(AppIconColor::Glacier);
    EXPECT_TRUE(picker.failed());
    EXPECT_TRUE(picker.failure().get_visible());
    EXPECT_EQ(picker.failure().get_text(), "The icon couldn't be changed.");
    EXPECT_EQ(picker.chosen(), AppIconColor::Kiwi);
    EXPECT_EQ(settings->get<std::string>(AppIcon::SettingsKey), "glacier");
    // A new picker reads the stored value again.
    AppIconPicker again(icons, *settings);
    EXPECT_EQ(again.chosen(), AppIconColor::Glacier);
    TestSupport::saveWindowPicture(GTK_WIDGET(windows.back()->gobj()), "app-icon-picker-failed.png");
}

// The window's _NET_WM_ICON property as the window manager reads it.
std::vector<unsigned long> netWMIcon(Gtk::Window& window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return {};
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    Atom atom = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, gdk_x11_surface_get_xid(surface), atom, 0, 1 << 20, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success ||
        !data)
        return {};
    std::vector<unsigned long> values(reinterpret_cast<unsigned long*>(data),
                                      reinterpret_cast<unsigned long*>(data) + count);
    XFree(data);
    return values;
}

TEST_F(AppIconsOnBus, AnX11WindowCarriesTheChosenIcon) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        GTEST_SKIP() << "not an X11 display";
    AppIcons icons(*settings, AppIcons::defaultResources(), AppID);
    icons.apply(AppIconColor::Kiwi);
    windows.push_back(std::make_unique<Gtk::Window>());
    auto& window = *windows.back();
    window.present();
    ASSERT_TRUE(runUntil([&] { return window.get_mapped(); }, 10s, "the window"));
    const auto before = netWMIcon(window);
    ASSERT_TRUE(icons.select(AppIconColor::Flame).applied);
    auto theme = Gtk::IconTheme::get_for_display(Gdk::Display::get_default());
    EXPECT_TRUE(theme->has_icon(icons.iconName())) << icons.iconName();
    windows.push_back(std::make_unique<Gtk::Window>());
    windows.back()->present();
    auto& later = *windows.back();
    EXPECT_TRUE(runUntil([&] { return !netWMIcon(later).empty(); }, 10s, "a later window's icon"))
        << before.size();
    EXPECT_TRUE(runUntil([&] { return !netWMIcon(window).empty() && netWMIcon(window) != before; }, 10s,
                         "the window's icon to change"));

    AppIconPicker picker(icons, *settings);
    windows.push_back(std::make_unique<Gtk::Window>());
    windows.back()->set_child(picker);
    windows.back()->present();
    EXPECT_EQ(picker.chosen(), AppIconColor::Flame);
    EXPECT_EQ(picker.tiles().size(), 8u);
    TestSupport::saveWindowPicture(GTK_WIDGET(windows.back()->gobj()), "app-icon-picker.png");
}

} // namespace
