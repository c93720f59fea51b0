#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Platform/Json.h"
#include "Platform/Task.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"

// The companion stand-in ("fenwix serve") as a real process with a data
// folder of the test's own under a private $XDG_DATA_HOME.
class StandIn {
  public:
    static std::filesystem::path tool() { return FENWIX_STANDIN; }

    // A browser's link runs the companion's tool through the shell, which
    // finds it on PATH: puts the stand-in's folder first there.
    static void putToolOnPath() {
        const std::string folder = tool().parent_path().string();
        const char* current = std::getenv("PATH");
        const std::string path = current ? current : "";
        if (path == folder || path.starts_with(folder + ":"))
            return;
        ::setenv("PATH", (folder + ":" + path).c_str(), 1);
    }

    // What one run of the companion's tool printed and how it ended.
    struct ToolRun {
        int status = -1;
        std::string out;
        std::string err;
    };
    // Runs the tool as a process of its own, in this process's environment
    // (so with a stand-in's data folder while one lives), while the test's
    // main loop goes on serving whatever the tool talks to.
    static Platform::Task<ToolRun> runTool(std::vector<std::string> arguments) {
        std::string toolPath = tool().string();
        std::vector<const char*> argv{toolPath.c_str()};
        for (const auto& a : arguments)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        Platform::GErrorOut error;
        auto process = Platform::adoptGRef(g_subprocess_newv(
            argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
            error.out()));
        ToolRun run;
        if (!process) {
            run.err = error.toError().message;
            co_return run;
        }
        GSubprocess* raw = process.get();
        auto result = co_await Platform::gioAsync([raw](GAsyncReadyCallback callback, gpointer data) {
            g_subprocess_communicate_utf8_async(raw, nullptr, nullptr, callback, data);
        });
        char* out = nullptr;
        char* err = nullptr;
        if (g_subprocess_communicate_utf8_finish(raw, result.get(), &out, &err, error.out())) {
            run.out = out ? out : "";
            run.err = err ? err : "";
            run.status = g_subprocess_get_if_exited(raw) ? g_subprocess_get_exit_status(raw) : -1;
        }
        g_free(out);
        g_free(err);
        co_return run;
    }
    // The addresses of the dev sites, as "sites --json" lists them.
    static std::vector<std::string> siteAddresses() {
        std::vector<std::string> addresses;
        auto run = TestSupport::syncWait(runTool({"sites", "--json"}));
        for (const auto& site : Platform::Json::Value::parse(run.out, nullptr, false))
            if (site.is_object())
                addresses.push_back(site.value("address", ""));
        return addresses;
    }

    StandIn() = default;
    ~StandIn() { stop(); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    std::filesystem::path root() const { return m_dirs.root().path() / "data" / "Fenwix"; }

    // Starts "fenwix serve" (with `options`) and waits until its run file names it.
    bool start(const std::vector<std::string>& options = {}) {
        Platform::GErrorOut error;
        auto launcher = Platform::adoptGRef(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
        // A test that crashes must not leave a hub running behind it.
        g_subprocess_launcher_set_child_setup(
            launcher.get(), [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
        const std::string toolPath = tool().string();
        std::vector<const char*> argv{toolPath.c_str(), "serve"};
        for (const auto& option : options)
            argv.push_back(option.c_str());
        argv.push_back(nullptr);
        m_process =
            Platform::adoptGRef(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
        if (!m_process) {
            ADD_FAILURE() << "couldn't start the stand-in: " << error.toError().message;
            return false;
        }
        std::string pid = g_subprocess_get_identifier(m_process.get());
        return TestSupport::runUntil(
            [&] {
                auto run = Platform::Files::readJson(root() / "Run" / "devbrowser.json");
                return run && run->is_object() && run->value("pid", int64_t(0)) == std::stoll(pid);
            },
            std::chrono::seconds(20), "the stand-in's run file");
    }

    // Stops it the way a person does (Ctrl+C) and waits for it to end.
    void stop() {
        if (!m_process)
            return;
        g_subprocess_send_signal(m_process.get(), SIGINT);
        bool done = false;
        g_subprocess_wait_async(
            m_process.get(), nullptr,
            [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
        if (!TestSupport::runUntil([&] { return done; }, std::chrono::seconds(20), "the stand-in to stop"))
            g_subprocess_force_exit(m_process.get());
        m_process.reset();
    }

    // Ends it at once, as a crash does: nobody connected is told, and its run
    // file stays behind naming a hub that is gone.
    void kill() {
        if (!m_process)
            return;
        g_subprocess_force_exit(m_process.get());
        bool done = false;
        g_subprocess_wait_async(
            m_process.get(), nullptr,
            [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
        TestSupport::runUntil([&] { return done; }, std::chrono::seconds(20), "the stand-in to die");
        m_process.reset();
    }

    Platform::Json::Value runFile() const {
        return Platform::Files::readJson(root() / "Run" / "devbrowser.json").valueOr(Platform::Json::Value());
    }
    std::string token() const { return runFile().value("token", ""); }
    std::string url(const std::string& key) const { return runFile().value(key, ""); }

  private:
    TestSupport::PrivateXdgDirs m_dirs;
    Platform::GRef<GSubprocess> m_process;
};

// The stand-in's tool first on PATH for the helper's life, as a companion
// installation puts its own; PATH is as it was afterwards.
class StandInOnPath {
  public:
    StandInOnPath() : m_oldPath(std::getenv("PATH") ? std::getenv("PATH") : "") { StandIn::putToolOnPath(); }
    ~StandInOnPath() { ::setenv("PATH", m_oldPath.c_str(), 1); }
    StandInOnPath(const StandInOnPath&) = delete;
    StandInOnPath& operator=(const StandInOnPath&) = delete;

  private:
    std::string m_oldPath;
};
