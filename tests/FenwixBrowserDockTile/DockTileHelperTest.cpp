// The real fenwix-browser-docktile on a private session bus with a small fake
// desktop portal, private XDG folders and the icons drawn at build time.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

const fs::path Resources = FENWIX_RESOURCES;
constexpr const char* AppID = "org.fenwix.Browser";

// org.freedesktop.portal.Settings with the one appearance key, on a thread
// of its own so that it answers while the test waits.
class FakePortal {
  public:
    explicit FakePortal(const std::string& address) : m_address(address) {
        m_thread = std::thread([this] { run(); });
        while (!m_ready.load())
            std::this_thread::yield();
    }
    ~FakePortal() {
        g_main_context_invoke(
            m_context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
    }
    // Sets the colour scheme (1 dark, 0 no preference) and announces it.
    void setScheme(guint32 scheme) {
        m_scheme = scheme;
        struct Change {
            FakePortal* portal;
        };
        g_main_context_invoke(
            m_context,
            [](gpointer data) -> gboolean {
                auto* portal = static_cast<FakePortal*>(data);
                g_dbus_connection_emit_signal(portal->m_bus, nullptr, "/org/freedesktop/portal/desktop",
                                              "org.freedesktop.portal.Settings", "SettingChanged",
                                              g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                            "color-scheme",
                                                            g_variant_new_uint32(portal->m_scheme.load())),
                                              nullptr);
                g_dbus_connection_flush_sync(portal->m_bus, nullptr, nullptr);
                return G_SOURCE_REMOVE;
            },
            this);
    }

  private:
    void run() {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        m_bus = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        static const char* xml =
            "<node><interface name='org.freedesktop.portal.Settings'>"
            "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method>"
            "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
            "</interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* portal = static_cast<FakePortal*>(data);
                const gchar* space = nullptr;
                const gchar* key = nullptr;
                g_variant_get(parameters, "(&s&s)", &space, &key);
                if (g_strcmp0(space, "org.freedesktop.appearance") != 0 ||
                    g_strcmp0(key, "color-scheme") != 0) {
                    g_dbus_method_invocation_return_dbus_error(
                        invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
                    return;
                }
                // As older portals answer: the value wrapped in one more variant.
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(v)", g_variant_new_variant(
                                                         g_variant_new_uint32(portal->m_scheme.load()))));
            },
            nullptr,
            nullptr,
            {}};
        g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        m_ready = true;
        g_main_loop_run(m_loop);
        g_object_unref(m_bus);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    std::string m_address;
    std::thread m_thread;
    std::atomic<bool> m_ready{false};
    std::atomic<guint32> m_scheme{0};
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_bus = nullptr;
};

// The centre pixel of an image file (RGBA), or "" when it does not load.
std::string centre(const fs::path& file) {
    GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!image)
        return "";
    const int x = gdk_pixbuf_get_width(image) / 2;
    const int y = gdk_pixbuf_get_height(image) / 2;
    const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                      x * gdk_pixbuf_get_n_channels(image);
    char text[32];
    g_snprintf(text, sizeof text, "%02x%02x%02x", p[0], p[1], p[2]);
    g_object_unref(image);
    return text;
}

// Whether two colours are within a little of each other (the scaling blends).
bool near(const std::string& a, const std::string& b) {
    if (a.size() != 6 || b.size() != 6)
        return false;
    for (int i = 0; i < 3; ++i) {
        const long x = std::stol(a.substr(size_t(i) * 2, 2), nullptr, 16);
        const long y = std::stol(b.substr(size_t(i) * 2, 2), nullptr, 16);
        if (std::labs(x - y) > 12)
            return false;
    }
    return true;
}

class DockTileHelper : public testing::Test {
  protected:
    PrivateBus bus;
    TempDir home;
    std::unique_ptr<FakePortal> portal;
    std::unique_ptr<ChildProcess> helper;

    fs::path settingsFile() const { return home / "config" / "Fenwix Browser" / "settings.json"; }
    fs::path override(int size) const {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        return home / "data" / "icons" / "hicolor" / folder / "apps" / (std::string(AppID) + ".png");
    }
    void choose(const std::string& raw) {
        fs::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile()) << "{\"appIcon\": \"" << raw << "\", \"accentColor\": \"system\"}";
    }
    void announce() {
        // As the application does, through the gdbus tool here.
        std::string address = "DBUS_SESSION_BUS_ADDRESS=" + bus.address();
        const gchar* env[] = {address.c_str(), nullptr};
        const gchar* argv[] = {"gdbus",
                               "emit",
                               "--session",
                               "--object-path",
                               "/org/fenwix/Browser",
                               "--signal",
                               "org.fenwix.Browser.appIconChanged",
                               nullptr};
        gint status = -1;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), const_cast<gchar**>(env),
                                 G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status, nullptr));
        EXPECT_EQ(status, 0);
    }
    void start() {
        portal = std::make_unique<FakePortal>(bus.address());
        fs::create_directories(home / "data");
        helper = std::make_unique<ChildProcess>(
            std::vector<std::string>{FENWIX_DOCKTILE},
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                                     "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_DATA_HOME=" + (home / "data").string(), "GSETTINGS_BACKEND=memory"},
            G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        EXPECT_EQ(helper->readLine(), "ready");
    }
    bool showing(const std::string& picture) {
        const std::string wanted = centre(Resources / "AppIcons" / (picture + ".png"));
        return runUntil(
            [&] {
                for (int size : {32, 256}) {
                    if (!near(centre(override(size)), wanted))
                        return false;
                }
                return true;
            },
            20s, "the override showing " + picture);
    }
};

} // namespace

TEST_F(DockTileHelper, FollowsTheChoiceAndTheAppearanceAndKeepsTheOverrideWhenStopped) {
    ASSERT_FALSE(centre(Resources / "AppIcons" / "Grape.png").empty()) << "the icons are drawn at build time";
    ASSERT_NE(centre(Resources / "AppIcons" / "Grape.png"),
              centre(Resources / "AppIcons" / "Grape-Dark.png"));
    start();
    EXPECT_FALSE(fs::exists(override(256))) << "no choice: the built-in icon";

    choose("grape");
    announce();
    ASSERT_TRUE(showing("Grape"));

    portal->setScheme(1);
    EXPECT_TRUE(showing("Grape-Dark"));
    portal->setScheme(0);
    EXPECT_TRUE(showing("Grape"));

    choose("kiwi");
    announce();
    EXPECT_TRUE(runUntil([&] { return !fs::exists(override(32)) && !fs::exists(override(256)); }, 20s,
                         "the override removed"));

    choose("teal");
    announce();
    ASSERT_TRUE(showing("Teal"));
    g_subprocess_send_signal(helper->get(), SIGTERM);
    ASSERT_TRUE(g_subprocess_wait(helper->get(), nullptr, nullptr));
    EXPECT_TRUE(g_subprocess_get_if_exited(helper->get()));
    EXPECT_TRUE(fs::exists(override(256))) << "the launcher keeps showing the choice";
    EXPECT_TRUE(near(centre(override(256)), centre(Resources / "AppIcons" / "Teal.png")));
}

TEST_F(DockTileHelper, ADamagedOrHostileChoiceShowsTheBuiltInIcon) {
    start();
    choose("grape");
    announce();
    ASSERT_TRUE(showing("Grape"));
    struct Case {
        const char* name;
        std::string settings;
    };
    const Case cases[] = {
        {"damaged file", "{\"appIcon\": \"gra"},
        {"a path", "{\"appIcon\": \"../AppIcons/Grape\"}"},
        {"a NUL", "{\"appIcon\": \"grape\\u0000x\"}"},
        {"not text", "{\"appIcon\": 5}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        choose("grape");
        announce();
        ASSERT_TRUE(showing("Grape"));
        std::ofstream(settingsFile()) << c.settings;
        announce();
        EXPECT_TRUE(runUntil([&] { return !fs::exists(override(256)); }, 20s, "the built-in icon"));
    }
}
