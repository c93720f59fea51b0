#include "Support/PrivateBus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Support/MainLoop.h"

namespace TestSupport {

namespace {

void dieWithParent(gpointer) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           GSubprocessFlags flags) {
    auto launcher = Platform::adoptGRef(g_subprocess_launcher_new(flags));
    for (const auto& entry : environment) {
        auto eq = entry.find('=');
        g_subprocess_launcher_setenv(launcher.get(), entry.substr(0, eq).c_str(),
                                     entry.substr(eq + 1).c_str(), TRUE);
    }
    g_subprocess_launcher_set_child_setup(launcher.get(), dieWithParent, nullptr, nullptr);
    std::vector<const char*> args;
    for (const auto& a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    Platform::GErrorOut error;
    m_process = Platform::adoptGRef(g_subprocess_launcher_spawnv(launcher.get(), args.data(), error.out()));
    if (!m_process)
        fail("could not start " + argv.front() + ": " + error.toError().message);
    if (flags & G_SUBPROCESS_FLAGS_STDOUT_PIPE)
        m_stdout =
            Platform::adoptGRef(g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process.get())));
}

ChildProcess::~ChildProcess() {
    // Test daemons keep no state worth a graceful stop.
    g_subprocess_force_exit(m_process.get());
    g_subprocess_wait(m_process.get(), nullptr, nullptr);
}

std::string ChildProcess::readLine() {
    Platform::GErrorOut error;
    Platform::GOwnedString line(g_data_input_stream_read_line(m_stdout.get(), nullptr, nullptr, error.out()));
    if (!line)
        fail("the program wrote no line");
    return line.get();
}

void ChildProcess::writeAndClose(const std::string& text) {
    GOutputStream* in = g_subprocess_get_stdin_pipe(m_process.get());
    g_output_stream_write_all(in, text.data(), text.size(), nullptr, nullptr, nullptr);
    g_output_stream_close(in, nullptr, nullptr);
}

PrivateBus::PrivateBus(Type type) {
    const auto config = m_folder / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>"
        << (type == Type::Session ? "session" : "system")
        << "</type>\n"
           "  <listen>unix:path="
        << (m_folder / "bus").string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow user=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    m_daemon = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string(),
                                 "--print-address=1"},
        std::vector<std::string>{},
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    m_address = m_daemon->readLine();
}

bool PrivateBus::waitForName(const std::string& name) {
    Platform::GErrorOut error;
    auto connection = Platform::adoptGRef(g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection) {
        ADD_FAILURE() << "cannot connect to the private bus: " << error.toError().message;
        return false;
    }
    bool appeared = false;
    guint watch = g_bus_watch_name_on_connection(
        connection.get(), name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        nullptr, &appeared, nullptr);
    bool ok = runUntil([&] { return appeared; }, std::chrono::seconds(20), name + " on the private bus");
    g_bus_unwatch_name(watch);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return ok;
}

PrivateKeyring& PrivateKeyring::shared() {
    // Stopped at exit, which also removes its keyrings.
    static PrivateKeyring keyring;
    return keyring;
}

bool PrivateKeyring::startBeforeTheTests() {
    class Environment final : public testing::Environment {
        void SetUp() override {
            // A test run alone starts the keyring in its fixture, before
            // anything else in its process can open a bus.
            if (testing::UnitTest::GetInstance()->test_to_run_count() > 1)
                shared();
        }
    };
    static const bool registered = (testing::AddGlobalTestEnvironment(new Environment), true);
    return registered;
}

PrivateKeyring::PrivateKeyring() {
    std::filesystem::create_directories(m_home / "data");
    std::filesystem::create_directories(m_home / "runtime");
    std::filesystem::permissions(m_home / "runtime", std::filesystem::perms::owner_all);
    m_daemon = std::make_unique<ChildProcess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + m_bus.address(),
                                 "HOME=" + m_home.path().string(),
                                 "XDG_DATA_HOME=" + (m_home / "data").string(),
                                 "XDG_RUNTIME_DIR=" + (m_home / "runtime").string()},
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                         G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    // --unlock reads the password of the new login keyring from standard input.
    m_daemon->writeAndClose("test");
    if (!m_bus.waitForName("org.freedesktop.secrets"))
        fail("gnome-keyring-daemon did not offer the Secret Service");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().c_str(), 1);
    // Session bus connections raise SIGTERM when their bus goes away, and this
    // bus stops when the test process exits: keep GSettings (which libsoup's
    // proxy lookup reads through dconf) off it, and let ours survive it.
    ::setenv("GSETTINGS_BACKEND", "memory", 0);
    if (auto* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(session, FALSE);
        g_object_unref(session);
    }
}

} // namespace TestSupport
