#include "Support/SSHServer.h"

#include "Support/LoopbackPeers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace TestSupport {

namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

std::string runCommand(const std::string& line, int* status) {
    std::string output;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        output.append(chunk.data(), n);
    int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

std::string SSHServer::username() {
    passwd* entry = getpwuid(getuid());
    return entry ? entry->pw_name : "root";
}

SSHServer::SSHServer(Options options) : m_options(std::move(options)) {
    m_home = m_dir / "home";
    m_bin = m_dir / "bin";
    std::filesystem::create_directories(m_home);
    std::filesystem::create_directories(m_bin);
    writeFile(m_dir / "authorized_keys", "");
    // sshd started by root wants its privilege-separation folder.
    if (getuid() == 0)
        mkdir("/run/sshd", 0755);
    generateHostKey();
    m_port = unusedLoopbackPort();
    start();
}

SSHServer::~SSHServer() {
    kill();
}

void SSHServer::generateHostKey() {
    auto key = m_dir / "host_key";
    std::filesystem::remove(key);
    std::filesystem::remove(m_dir / "host_key.pub");
    std::string bits = m_options.hostKeyType == "rsa" ? " -b 2048" : "";
    runCommand("ssh-keygen -q -t " + m_options.hostKeyType + bits + " -N '' -f '" + key.string() + "'");
}

std::string SSHServer::hostKeyText() const {
    std::ifstream in(m_dir / "host_key.pub");
    std::string type, body;
    in >> type >> body;
    return type + " " + body;
}

std::string SSHServer::hostKeyFingerprint() const {
    std::string line = runCommand("ssh-keygen -l -E sha256 -f '" + (m_dir / "host_key.pub").string() + "'");
    auto start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

void SSHServer::authorize(const std::string& publicKeyLine) {
    std::ofstream out(m_dir / "authorized_keys", std::ios::app);
    out << publicKeyLine << "\n";
}

void SSHServer::installTool(const std::string& name, const std::string& script) {
    auto path = m_bin / name;
    writeFile(path, script);
    chmod(path.c_str(), 0755);
}

void SSHServer::start() {
    std::ostringstream config;
    config << "ListenAddress 127.0.0.1:" << m_port << "\n"
           << "HostKey " << (m_dir / "host_key").string() << "\n"
           << "AuthorizedKeysFile " << (m_dir / "authorized_keys").string() << "\n"
           << "StrictModes no\nUsePAM no\nPidFile none\nPasswordAuthentication no\n"
           << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
           << "AllowTcpForwarding yes\nPermitOpen " << m_options.permitOpen << "\n"
           << "MaxStartups 200\nMaxSessions 200\nLogLevel INFO\n"
           << "SetEnv HOME=" << m_home.string() << " PATH=" << m_bin.string() << ":/usr/bin:/bin\n";
    writeFile(m_dir / "sshd_config", config.str());

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::string configPath = (m_dir / "sshd_config").string();
    pid_t pid = fork();
    if (pid == 0) {
        // Its own process group, so that kill() also ends the sessions.
        setpgid(0, 0);
        // A test that dies early must not leave its server behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", configPath.c_str(), nullptr);
        _exit(127);
    }
    close(pipeFds[1]);
    m_pid = pid;
    {
        std::lock_guard lock(m_mutex);
        m_listening = false;
        m_logClosed = false;
    }
    m_reader = std::thread([this, fd = pipeFds[0]] { readLog(fd); });
    std::unique_lock lock(m_mutex);
    bool ready =
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_listening || m_logClosed; });
    ASSERT_TRUE(ready && m_listening) << "sshd did not start:\n" << m_log;
}

void SSHServer::readLog(int fd) {
    char chunk[4096];
    while (true) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        std::lock_guard lock(m_mutex);
        m_log.append(chunk, static_cast<size_t>(n));
        if (m_log.find("Server listening on") != std::string::npos)
            m_listening = true;
        m_changed.notify_all();
    }
    close(fd);
    std::lock_guard lock(m_mutex);
    m_logClosed = true;
    m_changed.notify_all();
}

// sshd puts each session in a session of its own, so its descendants are
// found through their parents.
static std::vector<pid_t> descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<pid_t> found{root};
    for (size_t i = 0; i < found.size(); ++i)
        for (auto [pid, parent] : parents)
            if (parent == found[i])
                found.push_back(pid);
    found.erase(found.begin());
    return found;
}

void SSHServer::kill() {
    if (m_pid > 0) {
        auto sessions = descendants(m_pid);
        ::kill(m_pid, SIGKILL);
        for (pid_t pid : sessions)
            ::kill(pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_reader.joinable())
        m_reader.join();
}

void SSHServer::restart(bool newHostKey) {
    kill();
    if (newHostKey)
        generateHostKey();
    start();
}

} // namespace TestSupport
