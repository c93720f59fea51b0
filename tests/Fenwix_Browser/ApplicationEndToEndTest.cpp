// The real fenwix-browser executable on a display and a private session bus,
// against the companion stand-in: one process per session, to which a
// second start hands its link.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/GLibPtr.h"
#include "Support/HubAgent.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "Support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using TestSupport::runUntil;
using TestSupport::syncWait;

GSubprocess* startBrowser(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{FENWIX_BROWSER};
    for (const auto& a : arguments)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
    if (!process) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return process;
}

std::string percentEncoded(const std::string& text) {
    char* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

// The ids of the browsers of app "fenwix-browser" the hub lists.
std::vector<std::string> listedBrowsers() {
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

TEST(ApplicationEndToEnd, ASecondStartHandsItsLinkToTheRunningBrowser) {
    StandIn standIn;
    StandIn::putToolOnPath();
    ASSERT_TRUE(standIn.start());
    auto sites = syncWait(StandIn::runTool({"sites", "--json"}));
    auto list = Json::parse(sites.out, nullptr, false);
    std::string site;
    for (const auto& s : list)
        if (s.is_object() && s.contains("address"))
            site = s.value("address", "");
    ASSERT_FALSE(site.empty()) << sites.out;

    auto first = Platform::adoptGRef(startBrowser({}));
    ASSERT_TRUE(first);
    bool firstEnded = false;
    g_subprocess_wait_async(
        first.get(), nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &firstEnded);
    ASSERT_TRUE(runUntil([&] { return listedBrowsers().size() == 1; }, 60s, "the browser at the hub"));
    const std::string browserID = listedBrowsers().front();

    // The second start finds the first on the session bus, hands over the link and ends.
    const std::string link = "fenwix-browser://open?url=" + percentEncoded(site + "?from=link&q=a+b");
    auto second = Platform::adoptGRef(startBrowser({link}));
    ASSERT_TRUE(second);
    bool ended = false;
    g_subprocess_wait_async(
        second.get(), nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &ended);
    ASSERT_TRUE(runUntil([&] { return ended; }, 30s, "the second start to end"));
    EXPECT_TRUE(g_subprocess_get_successful(second.get()));
    EXPECT_FALSE(firstEnded) << "the first browser ended";
    EXPECT_EQ(listedBrowsers().size(), 1u) << "one browser process, one browser";

    // The running browser shows the page in a new active tab.
    auto agent = HubAgent::connect(standIn);
    ASSERT_TRUE(agent);
    const std::string expected = site + "?from=link&q=a+b";
    int64_t callID = 0;
    Json tabs;
    ASSERT_TRUE(runUntil(
        [&] {
            tabs = HubAgent::call(*agent, ++callID, browserID, "tabs", Json::object(), "end-to-end");
            for (const auto& tab : tabs["result"]["tabs"])
                if (tab.value("url", "") == expected && tab.value("active", false))
                    return true;
            return false;
        },
        30s, "the linked page in an active tab"))
        << tabs.dump();

    // xdg-open finds the browser through its desktop entry and reaches the same process.
    TestSupport::TempDir desktop;
    const auto data = desktop.path() / "data";
    const auto config = desktop.path() / "config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    {
        std::ifstream in(std::string(FENWIX_SOURCE_DIR) + "/resources/desktop/org.fenwix.Browser.desktop");
        std::ofstream out(data / "applications" / "org.fenwix.Browser.desktop");
        std::string line;
        while (std::getline(in, line))
            out << (line.starts_with("Exec=") ? std::string("Exec=") + FENWIX_BROWSER + " %u" : line) << "\n";
    }
    const std::string env = "env XDG_DATA_HOME='" + data.string() + "' XDG_CONFIG_HOME='" + config.string() +
                            "' XDG_CURRENT_DESKTOP= DE= ";
    ASSERT_EQ(
        std::system((env + "update-desktop-database '" + (data / "applications").string() + "'").c_str()), 0);
    ASSERT_EQ(
        std::system(
            (env + "xdg-mime default org.fenwix.Browser.desktop x-scheme-handler/fenwix-browser").c_str()),
        0);
    const std::string viaDesktop = site + "?from=xdg-open";
    const std::string xdgLink = "fenwix-browser://open?url=" + percentEncoded(viaDesktop);
    ASSERT_EQ(std::system((env + "xdg-open '" + xdgLink + "'").c_str()), 0);
    ASSERT_TRUE(runUntil(
        [&] {
            tabs = HubAgent::call(*agent, ++callID, browserID, "tabs", Json::object(), "end-to-end");
            for (const auto& tab : tabs["result"]["tabs"])
                if (tab.value("url", "") == viaDesktop && tab.value("active", false))
                    return true;
            return false;
        },
        30s, "the page opened through xdg-open"))
        << tabs.dump();
    EXPECT_FALSE(firstEnded);
    EXPECT_EQ(listedBrowsers().size(), 1u);

    g_subprocess_send_signal(first.get(), SIGTERM);
    EXPECT_TRUE(runUntil([&] { return firstEnded; }, 30s, "the browser to end"));
}

} // namespace
