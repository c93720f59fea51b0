#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"

// The companion stand-in ("fenwix serve") as a real process with a data
// folder of the test's own under a private $XDG_DATA_HOME.
class StandIn {
  public:
    static std::filesystem::path tool() { return FENWIX_STANDIN; }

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
        m_process = Platform::adoptGRef(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), error.out()));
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

    Platform::Json::Value runFile() const {
        return Platform::Files::readJson(root() / "Run" / "devbrowser.json").valueOr(Platform::Json::Value());
    }
    std::string token() const { return runFile().value("token", ""); }
    std::string url(const std::string& key) const { return runFile().value(key, ""); }

  private:
    TestSupport::PrivateXdgDirs m_dirs;
    Platform::GRef<GSubprocess> m_process;
};
