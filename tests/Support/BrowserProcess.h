#pragma once

// The real fenwix-browser program as the end-to-end tests start it: on a
// session bus of the test's own, seen by the stand-in's hub.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Json.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/StandIn.h"

namespace TestSupport {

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

// Starts fenwix-browser with `arguments`, with `environment` ("NAME=value") added to the test's own.
inline GSubprocess* startBrowser(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment = {}) {
    std::vector<const char*> argv{FENWIX_BROWSER};
    for (const auto& a : arguments)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    auto launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    for (const auto& setting : environment) {
        const auto equals = setting.find('=');
        g_subprocess_launcher_setenv(launcher, setting.substr(0, equals).c_str(),
                                     setting.substr(equals + 1).c_str(), TRUE);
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
