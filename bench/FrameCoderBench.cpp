// Decoding and encoding of the two frames that dominate traffic: screencast
// images (about 1 MB of Base64 each, several per second) and agent calls.
// Target: a 1 MB "screencast_frame" decodes and encodes in under 5 ms; a
// "call" within twice what nlohmann's own parse and dump of the text take.

#include <benchmark/benchmark.h>

#include <string>

#include "ScreencastFrameText.h"
#include "TrellikProtocol/Frame.h"

namespace {

using namespace Trellik;

const std::string& callText() {
    static const std::string text =
        R"({"type":"call","id":1042,"method":"interactions","params":{"actions":[{"type":"click","selector":"#checkout button.primary"},{"type":"fill","selector":"input[name=email]","value":"dev@shop.test"},{"type":"wait","ms":250}],"timeout":5000},"agent":{"kind":"claude","name":"Claude","session":"5f0c2a9e-3b1d-4c8e-9a7f-2d6e1b0c4a93"}})";
    return text;
}

void roundTrip(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto frame = FrameCoder::decode(text);
        auto written = FrameCoder::encode(*frame);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void decodeOnly(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto frame = FrameCoder::decode(text);
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void encodeOnly(benchmark::State& state, const std::string& text) {
    Frame frame = FrameCoder::decode(text).value();
    for (auto _ : state) {
        auto written = FrameCoder::encode(frame);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The yardstick: nlohmann's own parse and dump of the same text.
void nlohmannParseDump(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto json = nlohmann::json::parse(text);
        auto written = json.dump();
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void nlohmannParse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto json = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void nlohmannDump(benchmark::State& state, const std::string& text) {
    auto json = nlohmann::json::parse(text);
    for (auto _ : state) {
        auto written = json.dump();
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ScreencastFrameRoundTrip(benchmark::State& s) {
    roundTrip(s, screencastFrameText());
}
void BM_ScreencastFrameDecode(benchmark::State& s) {
    decodeOnly(s, screencastFrameText());
}
void BM_ScreencastFrameEncode(benchmark::State& s) {
    encodeOnly(s, screencastFrameText());
}
void BM_ScreencastFrameNlohmann(benchmark::State& s) {
    nlohmannParseDump(s, screencastFrameText());
}
void BM_CallFrameRoundTrip(benchmark::State& s) {
    roundTrip(s, callText());
}
void BM_CallFrameDecode(benchmark::State& s) {
    decodeOnly(s, callText());
}
void BM_CallFrameEncode(benchmark::State& s) {
    encodeOnly(s, callText());
}
void BM_CallFrameNlohmann(benchmark::State& s) {
    nlohmannParseDump(s, callText());
}
void BM_CallFrameNlohmannParse(benchmark::State& s) {
    nlohmannParse(s, callText());
}
void BM_CallFrameNlohmannDump(benchmark::State& s) {
    nlohmannDump(s, callText());
}

BENCHMARK(BM_ScreencastFrameRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreencastFrameDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreencastFrameEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreencastFrameNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallFrameRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallFrameDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallFrameEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallFrameNlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallFrameNlohmannParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallFrameNlohmannDump)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
