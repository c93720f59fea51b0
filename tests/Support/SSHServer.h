#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "Support/TempDir.h"

namespace TestSupport {

// A real OpenSSH server on 127.0.0.1, started for one test: its own host key,
// port, authorized-keys file and log. It logs in the current user, whose
// sessions get a HOME and a PATH of the test's own (a fake `fenwix` tool can
// be put on that PATH, the companion's files under that HOME).
class SSHServer {
  public:
    struct Options {
        std::string hostKeyType = "ed25519";
        // sshd's PermitOpen: which targets direct TCP/IP channels may reach.
        std::string permitOpen = "any";
    };

    SSHServer() : SSHServer(Options{}) {}
    explicit SSHServer(Options options);
    ~SSHServer();
    SSHServer(const SSHServer&) = delete;
    SSHServer& operator=(const SSHServer&) = delete;

    int port() const { return m_port; }
    static std::string username();
    const std::filesystem::path& home() const { return m_home; }
    const std::filesystem::path& bin() const { return m_bin; }
    // The host key's public-key text ("ssh-ed25519 AAAA...").
    std::string hostKeyText() const;
    // The host key's fingerprint as ssh-keygen -l shows it ("SHA256:...").
    std::string hostKeyFingerprint() const;

    void authorize(const std::string& publicKeyLine);
    // Writes an executable script into the sessions' PATH.
    void installTool(const std::string& name, const std::string& script);
    // Stops the server and its sessions at once (a Mac that goes away).
    void kill();
    // Starts again on the same port, with a new host key when asked.
    void restart(bool newHostKey);
    bool running() const { return m_pid > 0; }

  private:
    void generateHostKey();
    void start();
    void readLog(int fd);

    Options m_options;
    TempDir m_dir;
    std::filesystem::path m_home;
    std::filesystem::path m_bin;
    int m_port = 0;
    pid_t m_pid = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_log;
    bool m_listening = false;
    bool m_logClosed = false;
};

// Runs a command line with /bin/sh and answers its standard output.
std::string runCommand(const std::string& line, int* status = nullptr);

} // namespace TestSupport
