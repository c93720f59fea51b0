// The real fenwix-browser-docktile on a private session bus with a small fake
// desktop portal, private XDG folders and the icons drawn at build time.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Support/FolderWrites.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

const fs::path Resources = FENWIX_RESOURCES;
constexpr const char* AppID = "org.fenwix.Browser";
constexpr const char* AppPath = "/org/fenwix/Browser";

GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// The application's side of the bus: the owner of its name, announcing the
// choice as the browser does.
class Application {
  public:
    explicit Application(const std::string& address) : m_bus(connect(address)) {
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", AppID, 4u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 answer = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        EXPECT_EQ(answer, 1u) << "the test owns the application's name";
    }
    ~Application() { g_object_unref(m_bus); }
    // `times` announcements, sent as fast as the bus takes them.
    void announce(int times = 1, const char* path = AppPath) {
        for (int i = 0; i < times; ++i)
            g_dbus_connection_emit_signal(m_bus, nullptr, path, AppID, "appIconChanged", nullptr, nullptr);
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

  private:
    GDBusConnection* m_bus;
};

// The unique bus name of the process `pid`, or "".
std::string uniqueNameOf(GDBusConnection* bus, GPid pid) {
    GVariant* names = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!names)
        return "";
    std::string found;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (found.empty() && g_variant_iter_next(iter, "&s", &name)) {
        if (name[0] != ':')
            continue;
        GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!owner)
            continue;
        guint32 id = 0;
        g_variant_get(owner, "(u)", &id);
        g_variant_unref(owner);
        if (GPid(id) == pid)
            found = name;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
}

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

// The colour of an icon file, or "" when it does not load: a pixel of the
// coloured square above the mark (the mark's centre is white in every colour).
std::string colour(const fs::path& file) {
    GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!image)
        return "";
    const int x = gdk_pixbuf_get_width(image) / 2;
    const int y = gdk_pixbuf_get_height(image) / 5;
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
    std::unique_ptr<Application> application = std::make_unique<Application>(bus.address());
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
    void announce() { application->announce(); }
    // What another program on the session bus can send: the same signal
    // broadcast, and sent to the helper alone.
    void announceAsAnotherProgram() {
        GDBusConnection* other = connect(bus.address());
        ASSERT_NE(other, nullptr);
        const std::string helperName =
            uniqueNameOf(other, GPid(std::stoi(g_subprocess_get_identifier(helper->get()))));
        ASSERT_FALSE(helperName.empty());
        for (const char* destination : {static_cast<const char*>(nullptr), helperName.c_str()})
            g_dbus_connection_emit_signal(other, destination, AppPath, AppID, "appIconChanged", nullptr,
                                          nullptr);
        g_dbus_connection_flush_sync(other, nullptr, nullptr);
        g_object_unref(other);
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
    bool running() { return g_subprocess_get_identifier(helper->get()) != nullptr; }
    bool showing(const std::string& picture) {
        const std::string wanted = colour(Resources / "AppIcons" / (picture + ".png"));
        return runUntil(
            [&] {
                for (int size : {32, 256}) {
                    if (!near(colour(override(size)), wanted))
                        return false;
                }
                return true;
            },
            20s, "the override showing " + picture);
    }
};

} // namespace

TEST_F(DockTileHelper, FollowsTheChoiceAndTheAppearanceAndKeepsTheOverrideWhenStopped) {
    ASSERT_FALSE(colour(Resources / "AppIcons" / "Grape.png").empty()) << "the icons are drawn at build time";
    ASSERT_NE(colour(Resources / "AppIcons" / "Grape.png"),
              colour(Resources / "AppIcons" / "Grape-Dark.png"));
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
    EXPECT_TRUE(near(colour(override(256)), colour(Resources / "AppIcons" / "Teal.png")));
}

TEST_F(DockTileHelper, ADamagedOrHostileChoiceShowsTheBuiltInIcon) {
    start();
    choose("grape");
    announce();
    ASSERT_TRUE(showing("Grape"));
    auto text = [](std::string settings) {
        return [settings](const fs::path& file) { std::ofstream(file) << settings; };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"damaged file", text("{\"appIcon\": \"gra")},
        {"a path", text("{\"appIcon\": \"../AppIcons/Grape\"}")},
        {"a NUL", text("{\"appIcon\": \"grape\\u0000x\"}")},
        {"not text", text("{\"appIcon\": 5}")},
        {"an endless file",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_symlink("/dev/zero", file);
         }},
        {"a FIFO",
         [](const fs::path& file) {
             fs::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         }},
        {"a file past the bound",
         [](const fs::path& file) {
             // Whole, valid and naming a colour, but larger than the browser reads.
             std::ofstream(file) << "{\"appIcon\": \"grape\"}" << std::string(64 * 1024 * 1024, ' ');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(settingsFile());
        choose("grape");
        announce();
        ASSERT_TRUE(showing("Grape"));
        c.make(settingsFile());
        announce();
        EXPECT_TRUE(runUntil([&] { return !fs::exists(override(256)); }, 20s, "the built-in icon"));
        ASSERT_TRUE(running()) << "the helper ended";
    }
}

TEST_F(DockTileHelper, TakesTheAnnouncementOnlyFromTheApplication) {
    start();
    choose("grape");
    announce();
    ASSERT_TRUE(showing("Grape"));

    choose("teal");
    announceAsAnotherProgram();
    application->announce(1, "/org/fenwix/Other");
    // Time for several bursts to have been drawn, had any been taken.
    runFor(1500ms);
    EXPECT_TRUE(near(colour(override(256)), colour(Resources / "AppIcons" / "Grape.png")))
        << "another program's announcement was taken";

    announce();
    EXPECT_TRUE(showing("Teal"));
}

TEST_F(DockTileHelper, AFloodOfAnnouncementsIsDrawnAFewTimesASecond) {
    start();
    choose("grape");
    announce();
    ASSERT_TRUE(showing("Grape"));
    TestSupport::FolderWrites writes(override(256).parent_path());

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    application->announce(1000);
    // The helper draws what the flood asks for and then rests: drawing once
    // for each announcement it would be busy for minutes.
    int drawn = 0;
    auto lastDrawn = started;
    ASSERT_TRUE(runUntil(
        [&] {
            if (const int now = writes.count(); now != drawn) {
                drawn = now;
                lastDrawn = Clock::now();
            }
            return Clock::now() - lastDrawn > 1s;
        },
        30s, "the helper to rest after the flood"))
        << drawn << " drawings";
    const double seconds = std::chrono::duration<double>(lastDrawn - started).count();
    // At most five drawings a second, and one more for a burst that began as the last ended.
    EXPECT_LE(drawn, int(seconds * 5) + 2) << "in " << seconds << " s";

    // And it still follows the choice.
    choose("teal");
    announce();
    EXPECT_TRUE(showing("Teal"));
}
