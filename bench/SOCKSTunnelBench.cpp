// Bulk throughput and connection rate of the tunnel's SOCKS5 proxy over SSH,
// against OpenSSH's own dynamic forward (ssh -D) to the same sshd on loopback.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "FenwixRemote/SOCKSHandler.h"
#include "FenwixRemote/Tunnel.h"
#include "Platform/MainContext.h"
#include "Support/FakeKeychain.h"
#include "Support/LoopbackPeers.h"
#include "Support/MainLoop.h"
#include "Support/SSHServer.h"

using namespace Fenwix;

namespace {

constexpr size_t DownloadBytes = 200u * 1024 * 1024;

struct Setup {
    TestSupport::SSHServer server;
    TestSupport::FakeKeychain keychain;
    KeyStore keys{keychain};
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    KnownHosts knownHosts{*settings};
    std::shared_ptr<Tunnel> tunnel;
    TestSupport::LoopbackPeer bulk{DownloadBytes};
    TestSupport::LoopbackPeer small{size_t(512)};
    TestSupport::TempDir keyDir;
    pid_t sshD = -1;
    int sshDPort = 0;

    Setup() {
        server.authorize(keys.publicKeyLine().value());
        tunnel = Tunnel::create({"127.0.0.1", server.port(), TestSupport::SSHServer::username()},
                                SSHTrust{keys, knownHosts});
        auto connected = TestSupport::syncWait(tunnel->connect());
        if (!connected)
            std::abort();
        tunnel->setAllowRule([](const std::string&) { return SOCKSRoute::Tunnel; });
        startSSHD();
    }
    ~Setup() {
        if (sshD > 0) {
            kill(sshD, SIGTERM);
            waitpid(sshD, nullptr, 0);
        }
    }

    void startSSHD() {
        auto keyFile = keyDir / "id_ed25519";
        {
            std::ofstream out(keyFile);
            out << keys.privateKey().value().openSSHPrivateKey().bytes();
        }
        chmod(keyFile.c_str(), 0600);
        sshDPort = TestSupport::unusedLoopbackPort();
        std::string forward = "127.0.0.1:" + std::to_string(sshDPort);
        std::string port = std::to_string(server.port());
        std::string login = TestSupport::SSHServer::username() + "@127.0.0.1";
        sshD = fork();
        if (sshD == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            execlp("ssh", "ssh", "-N", "-D", forward.c_str(), "-i", keyFile.c_str(), "-o",
                   "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                   "-p", port.c_str(), login.c_str(), nullptr);
            _exit(127);
        }
        // ssh -D listens once it has logged in.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            TestSupport::TestClient probe(sshDPort);
            if (probe.connected())
                return;
            TestSupport::runFor(std::chrono::milliseconds(10));
        }
        std::abort();
    }
};

std::unique_ptr<Setup> shared;

Setup& setup() {
    if (!shared)
        shared = std::make_unique<Setup>();
    return *shared;
}

// One SOCKS5 CONNECT to 127.0.0.1:port; with a password when given (ours), without (ssh -D).
bool socksOpen(TestSupport::TestClient& client, const std::optional<std::string>& password, int port) {
    if (password)
        return TestSupport::socksConnect(client, *password, "127.0.0.1", uint16_t(port)) ==
               SOCKSHandler::reply(0);
    std::string request =
        std::string{5, 1, 0} + std::string{5, 1, 0, 1, 127, 0, 0, 1} + char(port >> 8) + char(port & 0xFF);
    client.send(request);
    return client.read(2 + 10).size() == 12;
}

void download(benchmark::State& state, bool ours) {
    auto& s = setup();
    int proxy = ours ? *s.tunnel->socksPort() : s.sshDPort;
    std::optional<std::string> password = ours ? std::optional(s.tunnel->socksPassword()) : std::nullopt;
    size_t total = 0;
    for (auto _ : state) {
        TestSupport::TestClient client(proxy);
        if (!socksOpen(client, password, s.bulk.port()))
            state.SkipWithError("SOCKS connect failed");
        total += client.drain();
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

void shortRequests(benchmark::State& state, bool ours) {
    auto& s = setup();
    int proxy = ours ? *s.tunnel->socksPort() : s.sshDPort;
    std::optional<std::string> password = ours ? std::optional(s.tunnel->socksPassword()) : std::nullopt;
    for (auto _ : state) {
        TestSupport::TestClient client(proxy);
        if (!socksOpen(client, password, s.small.port()))
            state.SkipWithError("SOCKS connect failed");
        client.drain();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Download200MB_Tunnel(benchmark::State& state) {
    download(state, true);
}
void BM_Download200MB_SshD(benchmark::State& state) {
    download(state, false);
}
void BM_ShortRequests_Tunnel(benchmark::State& state) {
    shortRequests(state, true);
}
void BM_ShortRequests_SshD(benchmark::State& state) {
    shortRequests(state, false);
}

BENCHMARK(BM_Download200MB_Tunnel)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Download200MB_SshD)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ShortRequests_Tunnel)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ShortRequests_SshD)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    Platform::markMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.reset();
    return 0;
}
