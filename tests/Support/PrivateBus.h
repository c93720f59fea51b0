#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/GLibPtr.h"
#include "Support/TempDir.h"

namespace TestSupport {

// A program the test started, killed (and waited for) when this
// object goes away, and killed by the kernel should the test process die first.
class ChildProcess {
  public:
    // `environment` entries ("NAME=value") are added to this process's environment.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 GSubprocessFlags flags);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    GSubprocess* get() const { return m_process.get(); }
    // The first line the program writes to its standard output (needs STDOUT_PIPE).
    std::string readLine();
    // Writes `text` to the program's standard input and closes it (needs STDIN_PIPE).
    void writeAndClose(const std::string& text);

  private:
    Platform::GRef<GSubprocess> m_process;
    Platform::GRef<GDataInputStream> m_stdout;
};

// A D-Bus daemon of the test's own: a session-type or system-type bus with its
// socket in a private folder, without service activation (nothing starts on
// demand, so a missing service stays missing).
class PrivateBus {
  public:
    enum class Type { Session, System };
    explicit PrivateBus(Type type = Type::Session);
    const std::string& address() const { return m_address; }
    const TempDir& folder() const { return m_folder; }
    // Iterates the default main context until `name` has an owner on this bus.
    bool waitForName(const std::string& name);

  private:
    TempDir m_folder;
    std::unique_ptr<ChildProcess> m_daemon;
    std::string m_address;
};

// A private session bus with gnome-keyring-daemon's Secret Service on it,
// unlocked with a test password, its keyrings in a private folder. libsecret
// keeps the first session bus it opens, so there is one per test process:
// shared() starts it on first use and points DBUS_SESSION_BUS_ADDRESS at it.
class PrivateKeyring {
  public:
    static PrivateKeyring& shared();
    // GIO keeps the first session bus connection a process opens, and
    // libsecret talks through it: once an earlier test (a proxy lookup through
    // GSettings, say) has opened the bus the tests run under, shared() comes
    // too late. A test file that uses the keyring calls this at load time; a
    // run of more than one test then starts the keyring before the first.
    static bool startBeforeTheTests();
    const PrivateBus& bus() const { return m_bus; }

  private:
    PrivateKeyring();
    PrivateBus m_bus;
    TempDir m_home;
    std::unique_ptr<ChildProcess> m_daemon;
};

} // namespace TestSupport
