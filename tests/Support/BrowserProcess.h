#pragma once

// The real fenwix-browser program as the end-to-end tests start it: on a
// session bus of the test's own, seen by the stand-in's hub.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/GLibPtr.h"
#include "Platform/Json.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/StandIn.h"

namespace TestSupport {

inline constexpr const char* ApplicationID = "org.fenwix.Browser";

// Every browser a test starts, and the tools it runs, use a session bus of
// the test's own: a browser of a test running beside it is never found. The
// bus lasts as long as the test's process: GLib's connection to it (GTK's
// settings take one) ends the process when the bus goes.
class OwnSessionBus {
  public:
    OwnSessionBus() : m_bus(shared()) {}
    PrivateBus& bus() { return m_bus; }

  private:
    static PrivateBus& shared() {
        static auto* bus = [] {
            auto* made = new PrivateBus();
            ::setenv("DBUS_SESSION_BUS_ADDRESS", made->address().c_str(), 1);
            return made;
        }();
        return *bus;
    }
    PrivateBus& m_bus;
};

// Runs one of the application's actions ("app.<name>") over the bus, as
// another program can.
inline bool activateAction(const std::string& address, const std::string& name, GVariant* parameter) {
    Platform::GErrorOut error;
    auto connection = Platform::adoptGRef(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection) {
        ADD_FAILURE() << error.toError().message;
        return false;
    }
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    if (parameter)
        g_variant_builder_add(&parameters, "v", parameter);
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    GVariant* reply = g_dbus_connection_call_sync(
        connection.get(), ApplicationID, "/org/fenwix/Browser", "org.gtk.Actions", "Activate",
        g_variant_new("(sava{sv})", name.c_str(), &parameters, &platform), nullptr, G_DBUS_CALL_FLAGS_NONE,
        10000, nullptr, error.out());
    if (!reply) {
        ADD_FAILURE() << error.toError().message;
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// Sets `ended` once `process` has ended (the test's main loop must run).
inline void watchEnd(GSubprocess* process, bool& ended) {
    g_subprocess_wait_async(
        process, nullptr, [](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        &ended);
}

// Starts fenwix-browser (or another build of it, `program`) with `arguments`,
// with `environment` ("NAME=value") added to the test's own.
inline GSubprocess* startBrowser(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment = {},
                                 const std::string& program = FENWIX_BROWSER) {
    std::vector<const char*> argv{program.c_str()};
    for (const auto& a : arguments)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    auto launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    for (const auto& setting : environment) {
        const auto equals = setting.find('=');
        const auto name = setting.substr(0, equals), value = setting.substr(equals + 1);
        g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
        // A configuration folder of the test's own names no downloads folder,
        // and GLib then falls back to the real home's: keep what the browser
        // saves beside the test's folders instead.
        if (name == "XDG_CONFIG_HOME" && !value.empty()) {
            const std::filesystem::path config(value), dirs = config / "user-dirs.dirs";
            std::error_code ignored;
            std::filesystem::create_directories(config, ignored);
            if (!std::filesystem::exists(dirs, ignored))
                std::ofstream(dirs) << "XDG_DOWNLOAD_DIR=\"" << (config.parent_path() / "Downloads").string()
                                    << "\"\n";
        }
    }
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!process) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return process;
}

// A desktop of the test's own under `root`, in which the browser's desktop
// entry (read from `entry`, its Exec pointed at `program`) handles
// "fenwix-browser:" links, as xdg-open finds it. Answers the prefix that runs
// a command in that desktop ("env XDG_DATA_HOME=… "), empty when it could not
// be made (a failure is reported).
inline std::string desktopWithBrowserEntry(const std::filesystem::path& root, const std::string& entry,
                                           const std::string& program = FENWIX_BROWSER) {
    const auto data = root / "data";
    const auto config = root / "config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    {
        std::ifstream in(entry);
        std::ofstream out(data / "applications" / "org.fenwix.Browser.desktop");
        std::string line;
        while (std::getline(in, line))
            out << (line.starts_with("Exec=") ? "Exec=" + program + " %u" : line) << "\n";
    }
    const std::string env = "env XDG_DATA_HOME='" + data.string() + "' XDG_CONFIG_HOME='" + config.string() +
                            "' XDG_CURRENT_DESKTOP= DE= ";
    if (std::system((env + "update-desktop-database '" + (data / "applications").string() + "'").c_str()) !=
            0 ||
        std::system(
            (env + "xdg-mime default org.fenwix.Browser.desktop x-scheme-handler/fenwix-browser").c_str()) !=
            0) {
        ADD_FAILURE() << "the test's desktop could not take the browser's entry";
        return {};
    }
    return env;
}

inline std::string percentEncoded(const std::string& text) {
    char* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

// The ids of the browsers of app "fenwix-browser" the hub lists.
inline std::vector<std::string> listedBrowsers() {
    using Json = Platform::Json::Value;
    auto run = syncWait(StandIn::runTool({"browsers", "list"}));
    std::vector<std::string> ids;
    auto parsed = Json::parse(run.out, nullptr, false);
    std::vector<Json> todo{parsed};
    while (!todo.empty()) {
        Json j = todo.back();
        todo.pop_back();
        if (j.is_object()) {
            if (j.contains("id") && j.value("app", "") == "fenwix-browser")
                ids.push_back(j.value("id", ""));
            for (auto& [k, v] : j.items())
                todo.push_back(v);
        } else if (j.is_array()) {
            for (auto& v : j)
                todo.push_back(v);
        }
    }
    return ids;
}

} // namespace TestSupport
