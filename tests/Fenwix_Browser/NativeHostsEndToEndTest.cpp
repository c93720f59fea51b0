// The real fenwix-browser program with a store extension whose background
// holds native-messaging ports to hosts that write megabyte messages as fast
// as they can be read, one of them deaf to SIGTERM: the browser's own memory
// stays put while they flood, and no host outlives the browser, whether it
// quits or is killed.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/StandIn.h"
#include "Support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using TestSupport::runUntil;
namespace fs = std::filesystem;

constexpr const char* ApplicationID = "org.fenwix.Browser";
const std::string ExtensionID(32, 'h');
// What the flood may cost the browser's process.
constexpr int64_t MostGrowthKB = 100 * 1024;
// What the page must have taken from the flooding host: many times what the
// browser reads ahead of the page and the pipe holds.
constexpr int64_t FloodBytes = 32 << 20;

// The browsers this test starts find no other one: the session bus is the
// test's own, and lasts as long as the test's process.
TestSupport::PrivateBus& ownSessionBus() {
    static auto* bus = [] {
        auto* made = new TestSupport::PrivateBus();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", made->address().c_str(), 1);
        return made;
    }();
    return *bus;
}

// A number of /proc/<pid>/<file> ("VmRSS:" of status, "wchar:" of io).
std::optional<int64_t> procField(int pid, const char* file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) {
            std::istringstream value(line.substr(key.size()));
            int64_t number = 0;
            if (value >> number)
                return number;
        }
    return std::nullopt;
}

// Gone, or a zombie that nobody reaps: the process runs no more.
bool processGone(int pid) {
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The hosts' lines in the file they write their pids to: mode to pid.
std::map<std::string, int> hostsStarted(const fs::path& file) {
    std::map<std::string, int> hosts;
    std::ifstream in(file);
    std::string mode;
    int pid = 0;
    while (in >> mode >> pid)
        hosts[mode] = pid;
    return hosts;
}

bool quitThroughTheBus() {
    Platform::GErrorOut error;
    auto connection = Platform::adoptGRef(g_dbus_connection_new_for_address_sync(
        ownSessionBus().address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection)
        return false;
    GVariantBuilder parameters, platform;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    GVariant* reply =
        g_dbus_connection_call_sync(connection.get(), ApplicationID, "/org/fenwix/Browser", "org.gtk.Actions",
                                    "Activate", g_variant_new("(sava{sv})", "quit", &parameters, &platform),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error.out());
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

class Browser {
  public:
    Browser() {
        const gchar* argv[] = {FENWIX_BROWSER, nullptr};
        Platform::GErrorOut error;
        m_process = Platform::adoptGRef(
            g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE), error.out()));
        if (!m_process) {
            ADD_FAILURE() << error.toError().message;
            return;
        }
        g_subprocess_wait_async(
            m_process.get(), nullptr,
            [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &m_ended);
    }
    ~Browser() {
        if (m_process && !m_ended) {
            g_subprocess_force_exit(m_process.get());
            runUntil([&] { return m_ended; }, 20s, "the browser to die");
        }
    }
    int pid() const { return m_process ? std::atoi(g_subprocess_get_identifier(m_process.get())) : 0; }
    bool ended() const { return m_ended; }
    GSubprocess* process() const { return m_process.get(); }

  private:
    Platform::GRef<GSubprocess> m_process;
    bool m_ended = false;
};

class NativeHostsEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ownSessionBus();
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        ::setenv("FENWIX_TEST_HOST_PIDS", pids.string().c_str(), 1);
        // The store feature on; the hosts registered as Chromium registers them.
        ASSERT_TRUE(Platform::Files::writeJson(Platform::Files::appConfigFolder() / "settings.json",
                                               Json{{"chromeWebStoreExtensions", true}})
                        .ok());
        fs::path hosts = Platform::Files::configHome() / "chromium" / "NativeMessagingHosts";
        for (auto [name, mode] : {std::pair<std::string, std::string>{"test.flood", "flood"},
                                  {"test.stubborn_flood", "stubborn-flood"}}) {
            fs::path script = hosts / ("run-" + mode);
            ASSERT_TRUE(Platform::Files::writeAtomically(script, "#!/bin/sh\nexec '" FENWIX_NATIVE_HOST "' " +
                                                                     mode + " \"$@\"\n")
                            .ok());
            fs::permissions(script, fs::perms::owner_all);
            ASSERT_TRUE(Platform::Files::writeJson(
                            hosts / (name + ".json"),
                            Json{{"name", name},
                                 {"type", "stdio"},
                                 {"path", script.string()},
                                 {"allowed_origins", {"chrome-extension://" + ExtensionID + "/"}}})
                            .ok());
        }
        // The extension, installed the way the store's sheet installs it.
        fs::path staged = scratch.path() / "staged";
        ASSERT_TRUE(
            Platform::Files::writeAtomically(staged / "manifest.json",
                                             R"({"manifest_version": 3, "name": "Flood", "version": "1",
                            "background": {"service_worker": "bg.js"}})")
                .ok());
        // A port that ends (the browser may not be attached yet) is opened again.
        ASSERT_TRUE(Platform::Files::writeAtomically(staged / "bg.js", R"JS(
            let received = 0;
            const open = (name) => {
              const port = chrome.runtime.connectNative(name);
              port.onMessage.addListener((message) => { received += message.data.length > 0 ? 1 : 0; });
              port.onDisconnect.addListener(() => setTimeout(() => open(name), 500));
            };
            open("test.flood");
            open("test.stubborn_flood");
        )JS")
                        .ok());
        Fenwix::WebExtensions installer(Fenwix::WebExtensions::defaultDirectory());
        auto install = Fenwix::WebExtensions::describeStaged(ExtensionID, staged);
        ASSERT_TRUE(install.ok()) << install.error().message;
        ASSERT_TRUE(installer.installFromStore(*install).ok());
        ASSERT_TRUE(installer.isStoreExtension(ExtensionID));
    }
    void TearDown() override {
        ::unsetenv("FENWIX_TEST_HOST_PIDS");
        // Whatever a failed run left behind goes.
        for (const auto& [mode, pid] : hostsStarted(pids))
            if (!processGone(pid))
                ::kill(pid, SIGKILL);
    }

    // Waits for a browser's two hosts; their pids.
    std::map<std::string, int> waitForHosts(const std::map<std::string, int>& before = {}) {
        std::map<std::string, int> hosts;
        runUntil(
            [&] {
                hosts = hostsStarted(pids);
                for (const char* mode : {"flood", "stubborn-flood"})
                    if (!hosts.contains(mode) || (before.contains(mode) && before.at(mode) == hosts.at(mode)))
                        return false;
                return true;
            },
            60s, "both hosts to start");
        return hosts;
    }

    StandIn standIn;
    TestSupport::TempDir scratch;
    fs::path pids = scratch.path() / "hosts.txt";
};

TEST_F(NativeHostsEndToEnd, FloodingHostsCostTheBrowserLittleAndNoneOutlivesIt) {
    std::map<std::string, int> hosts;
    {
        Browser browser;
        ASSERT_GT(browser.pid(), 0);
        hosts = waitForHosts();
        ASSERT_EQ(hosts.size(), 2u);
        // Start-up settles while the hosts write; from then on the flood
        // must not grow the browser.
        TestSupport::runFor(2s);
        auto before = procField(browser.pid(), "status", "VmRSS:");
        ASSERT_TRUE(before);
        auto written = procField(hosts["flood"], "io", "wchar:");
        ASSERT_TRUE(written);
        // Watched while the page takes a good deal more than the browser
        // reads ahead of it and the pipe holds (however slowly a loaded
        // machine lets it), and for some seconds at least.
        auto flowed = [&] {
            auto now = procField(hosts["flood"], "io", "wchar:");
            return now && *now - *written > FloodBytes;
        };
        int64_t most = *before;
        const auto least = std::chrono::steady_clock::now() + 6s;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while ((std::chrono::steady_clock::now() < least || !flowed()) &&
               std::chrono::steady_clock::now() < deadline && most - *before < MostGrowthKB &&
               !browser.ended()) {
            TestSupport::runFor(100ms);
            if (auto now = procField(browser.pid(), "status", "VmRSS:"))
                most = std::max(most, *now);
        }
        EXPECT_LT(most - *before, MostGrowthKB)
            << "from " << *before / 1024 << " MB to " << most / 1024 << " MB";
        EXPECT_TRUE(flowed()) << "the flood did not flow";

        ASSERT_TRUE(quitThroughTheBus());
        ASSERT_TRUE(runUntil([&] { return browser.ended(); }, 30s, "the browser to quit"));
    }
    for (const auto& [mode, pid] : hosts) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(runUntil([&] { return processGone(pid); }, 10s, "the host to end with the browser"));
    }

    // Killed outright, the browser takes its hosts with it all the same.
    Browser killed;
    auto again = waitForHosts(hosts);
    ASSERT_EQ(again.size(), 2u);
    g_subprocess_send_signal(killed.process(), SIGKILL);
    ASSERT_TRUE(runUntil([&] { return killed.ended(); }, 30s, "the browser to die"));
    for (const auto& [mode, pid] : again) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(runUntil([&] { return processGone(pid); }, 10s, "the host to end with the browser"));
    }
}

} // namespace
