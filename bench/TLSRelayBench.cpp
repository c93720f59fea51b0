// Bytes per second from a TLS server on loopback, read directly over TLS and
// read through the relay (plain TCP to the relay, pinned TLS from it).
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FenwixBrowserKit/Links/TLSRelay.h"
#include "Support/AuthorityPin.h"
#include "Support/MainLoop.h"
#include "Support/TlsTestServer.h"

namespace {

constexpr size_t kTransfer = 64u << 20;

struct Fixture {
    TestSupport::TestCertificates authority = TestSupport::TestCertificates::make();
    TestSupport::TlsTestServer server{authority.serverPem, authority.serverKeyPem,
                                      TestSupport::TlsTestServer::Mode::Send};
    Fixture() { server.sendBytes = kTransfer; }
};

void BM_DirectTLS(benchmark::State& state) {
    Fixture f;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        int fd = TestSupport::connectTo("127.0.0.1", f.server.port());
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1) {
            state.SkipWithError("handshake failed");
            break;
        }
        SSL_write(ssl, "go", 2);
        size_t total = 0;
        for (int n; (n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))) > 0;)
            total += static_cast<size_t>(n);
        SSL_free(ssl);
        close(fd);
        if (total != kTransfer)
            state.SkipWithError("short transfer");
    }
    SSL_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
}

void BM_ThroughRelay(benchmark::State& state) {
    Fixture f;
    auto relay =
        Fenwix::TLSRelay::create("127.0.0.1", f.server.port(), Fenwix::PinnedTrust{pinOf(f.authority)});
    auto started = TestSupport::syncWait(relay.value()->start());
    const uint16_t port = started.value();
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        int fd = TestSupport::connectTo("127.0.0.1", port);
        TestSupport::sendAll(fd, "go", 2);
        size_t total = 0;
        for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
            total += static_cast<size_t>(n);
        close(fd);
        if (total != kTransfer)
            state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTransfer));
}

} // namespace

BENCHMARK(BM_DirectTLS)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThroughRelay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
