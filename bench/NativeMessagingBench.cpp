// Native messaging: reading a host's output, and a round trip through a real
// host process.

#include <benchmark/benchmark.h>

#include <glib.h>

#include "FenwixBrowserKit/Extensions/NativeMessaging.h"
#include "Platform/MainContext.h"

namespace NM = Fenwix::NativeMessaging;

namespace {

std::string framed(std::string_view text) {
    auto length = static_cast<uint32_t>(text.size());
    return std::string(reinterpret_cast<const char*>(&length), 4) + std::string(text);
}

// Target: under 50 ms for 100,000 messages in one 2.4 MB chunk.
void BM_ManySmallMessagesInOneChunk(benchmark::State& state) {
    std::string chunk;
    for (int i = 0; i < 100000; ++i)
        chunk += framed("{\"n\":" + std::to_string(i % 100000) + ",\"k\":\"v\"}");
    for (auto _ : state) {
        NM::FrameReader reader;
        auto messages = reader.feed(chunk);
        if (reader.error() || messages.size() != 100000)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(messages);
    }
    state.counters["chunk_MB"] = double(chunk.size()) / 1e6;
}
BENCHMARK(BM_ManySmallMessagesInOneChunk)->Unit(benchmark::kMillisecond);

// Target: under 100 ms for a 1 MiB message fed one byte at a time.
void BM_OneMebibyteByteByByte(benchmark::State& state) {
    std::string message = framed("\"" + std::string((1 << 20) - 2, 'x') + "\"");
    for (auto _ : state) {
        NM::FrameReader reader;
        size_t got = 0;
        for (char c : message) {
            auto messages = reader.feed(std::string_view(&c, 1));
            got += messages.size();
        }
        if (got != 1)
            state.SkipWithError("no message");
    }
}
BENCHMARK(BM_OneMebibyteByteByByte)->Unit(benchmark::kMillisecond);

// Target: median under 0.5 ms for a 100-byte message to a host and back.
void BM_PortEcho100Bytes(benchmark::State& state) {
    auto connection = NM::Connection::make(NM::Host{"bench.echo", FENWIX_NATIVE_HOST}, std::string(32, 'a'));
    int received = 0;
    connection->received = [&](const Platform::Json::Value&) { ++received; };
    if (!connection->start()) {
        state.SkipWithError("the host didn't start");
        return;
    }
    auto frame = NM::frame(Platform::Json::Value(std::string(98, 'e')));
    for (auto _ : state) {
        int before = received;
        connection->write(*frame);
        while (received == before)
            g_main_context_iteration(nullptr, TRUE);
    }
    connection->close();
}
BENCHMARK(BM_PortEcho100Bytes)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    Platform::markMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
