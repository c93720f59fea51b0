// A remote page's screencast as the viewer receives it: 1 MB "screencast_frame"
// texts from the hub, decoded once and handed to every subscriber as bytes.
// Target: one frame from text to every subscriber's stream well under the
// 33 ms of a 30 fps stream, with 1 subscriber (a remote page) and 4.

#include <benchmark/benchmark.h>

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Base64.h"
#include "Platform/Task.h"
#include "ScreencastFrameText.h"
#include "TrellikProtocol/Frame.h"
#include "TrellikViewer/TrellikViewer.h"

namespace {

using namespace Trellik;
using Platform::Result;
using Platform::Task;

// The hub's end of the socket, in memory.
class MemoryTransport final : public TrellikTransport {
  public:
    Task<Result<void>> send(std::string) override { co_return Result<void>(); }
    Task<Result<std::string>> receive() override { co_return co_await m_incoming.next(); }
    void close() override { m_incoming.close(Platform::errorOf(TransportError::Closed)); }
    void push(const std::string& text) { m_incoming.push(text); }

  private:
    Platform::Channel<std::string> m_incoming;
};

Task<void> drain(std::shared_ptr<TrellikViewer::EventStream> stream, std::shared_ptr<int64_t> count) {
    while (true) {
        auto event = co_await stream->next();
        if (!event)
            co_return;
        ++*count;
    }
}

Task<void> runViewer(std::shared_ptr<TrellikViewer> viewer, std::shared_ptr<bool> ended) {
    (void)co_await viewer->run();
    *ended = true;
}

void screencastToSubscribers(benchmark::State& state) {
    auto transport = std::make_shared<MemoryTransport>();
    auto viewer = TrellikViewer::make(transport);
    std::vector<std::shared_ptr<int64_t>> counts;
    for (int64_t i = 0; i < state.range(0); ++i) {
        counts.push_back(std::make_shared<int64_t>(0));
        Platform::spawn(drain(viewer->events(), counts.back()));
    }
    auto ended = std::make_shared<bool>(false);
    Platform::spawn(runViewer(viewer, ended));

    const std::string& text = screencastFrameText();
    int64_t sent = 0;
    for (auto _ : state) {
        transport->push(text);
        ++sent;
        for (const auto& count : counts) {
            while (*count < sent)
                g_main_context_iteration(nullptr, TRUE);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    transport->close();
    while (!*ended)
        g_main_context_iteration(nullptr, TRUE);
}

// The strict Base64 decoding of one image alone, the larger share of the whole.
void base64Only(benchmark::State& state) {
    const std::string& data = base64Picture();
    for (auto _ : state) {
        auto bytes = Platform::decodeBase64Strict(data);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(base64Only)->Unit(benchmark::kMillisecond);

BENCHMARK(screencastToSubscribers)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
