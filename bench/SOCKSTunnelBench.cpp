// Bulk throughput and connection rate of the tunnel's SOCKS5 proxy over SSH,
// against OpenSSH's own dynamic forward (ssh -D) to the same sshd on loopback.
// The tunnel negotiates AES-GCM (it asks for it first); ssh -D by default
// negotiates ChaCha20-Poly1305, which costs more on a processor with AES
// instructions, so ssh -D also runs with AES-GCM asked for ("_SshD_AESGCM"):
// that is the like-for-like comparison. Bulk figures depend on the machine's
// load (the tunnel relays on two threads, ssh -D on one process): compare
// figures from one run only.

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

#include <filesystem>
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
    struct Forward {
        pid_t pid = -1;
        int port = 0;
    };
    Forward sshD;       // OpenSSH's default ciphers
    Forward sshDAESGCM; // the cipher the tunnel negotiates

    Setup() {
        server.authorize(keys.publicKeyLine().value());
        tunnel = Tunnel::create({"127.0.0.1", server.port(), TestSupport::SSHServer::username()},
                                SSHTrust{keys, knownHosts});
        auto connected = TestSupport::syncWait(tunnel->connect());
        if (!connected)
            std::abort();
        tunnel->setAllowRule([](const std::string&) { return SOCKSRoute::Tunnel; });
        sshD = startSSHD(nullptr);
        sshDAESGCM = startSSHD("aes128-gcm@openssh.com");
    }
    ~Setup() {
        for (const auto& forward : {sshD, sshDAESGCM})
            if (forward.pid > 0) {
                kill(forward.pid, SIGTERM);
                waitpid(forward.pid, nullptr, 0);
            }
    }

    Forward startSSHD(const char* cipher) {
        auto keyFile = keyDir / "id_ed25519";
        if (!std::filesystem::exists(keyFile)) {
            std::ofstream out(keyFile);
            out << keys.privateKey().value().openSSHPrivateKey().bytes();
        }
        chmod(keyFile.c_str(), 0600);
        Forward started;
        started.port = TestSupport::unusedLoopbackPort();
        std::string forward = "127.0.0.1:" + std::to_string(started.port);
        std::string port = std::to_string(server.port());
        std::string login = TestSupport::SSHServer::username() + "@127.0.0.1";
        std::string ciphers = std::string("Ciphers=") + (cipher ? cipher : "");
        started.pid = fork();
        if (started.pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            if (cipher)
                execlp("ssh", "ssh", "-N", "-D", forward.c_str(), "-i", keyFile.c_str(), "-o",
                       ciphers.c_str(), "-o", "StrictHostKeyChecking=no", "-o",
                       "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-p", port.c_str(),
                       login.c_str(), nullptr);
            else
                execlp("ssh", "ssh", "-N", "-D", forward.c_str(), "-i", keyFile.c_str(), "-o",
                       "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                       "LogLevel=ERROR", "-p", port.c_str(), login.c_str(), nullptr);
            _exit(127);
        }
        // ssh -D listens once it has logged in.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            TestSupport::TestClient probe(started.port);
            if (probe.connected())
                return started;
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

// Through the tunnel, or through the ssh -D listening on `sshDPort`.
void download(benchmark::State& state, bool ours, int sshDPort = 0) {
    auto& s = setup();
    int proxy = ours ? *s.tunnel->socksPort() : sshDPort;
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
    int proxy = ours ? *s.tunnel->socksPort() : s.sshD.port;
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
    download(state, false, setup().sshD.port);
}
void BM_Download200MB_SshD_AESGCM(benchmark::State& state) {
    download(state, false, setup().sshDAESGCM.port);
}
void BM_ShortRequests_Tunnel(benchmark::State& state) {
    shortRequests(state, true);
}
void BM_ShortRequests_SshD(benchmark::State& state) {
    shortRequests(state, false);
}

BENCHMARK(BM_Download200MB_Tunnel)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Download200MB_SshD)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Download200MB_SshD_AESGCM)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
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
