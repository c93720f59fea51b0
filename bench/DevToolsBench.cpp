// DevTools' own share of a protocol message's road: the gate's note and
// admits of a typical exchange (target under 5 µs), the events of one
// recorded load, and a replay's worth of them (1,000 loads; the road into
// the frontend adds one script call per event).
#include <benchmark/benchmark.h>

#include "FenwixBrowserKit/DevTools/NetworkEvents.h"
#include "FenwixBrowserKit/DevTools/ProtocolGate.h"

namespace {

void GateNoteAndAdmitReply(benchmark::State& state) {
    Fenwix::ProtocolGate gate;
    const std::string request =
        R"({"id":42,"method":"Runtime.evaluate","params":{"expression":"1+1","returnByValue":true}})";
    const std::string reply =
        R"({"id":42,"result":{"result":{"type":"number","value":2,"description":"2"}}})";
    for (auto _ : state) {
        gate.note(request);
        benchmark::DoNotOptimize(gate.admits(reply));
    }
}
BENCHMARK(GateNoteAndAdmitReply);

void GateAdmitEvent(benchmark::State& state) {
    Fenwix::ProtocolGate gate;
    gate.note(R"({"id":1,"method":"Runtime.enable"})");
    const std::string event =
        R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":"hello"}],"executionContextId":1,"timestamp":1700000000000}})";
    for (auto _ : state)
        benchmark::DoNotOptimize(gate.admits(event));
}
BENCHMARK(GateAdmitEvent);

Trellik::NetworkRequest load(int i) {
    Trellik::NetworkRequest entry;
    entry.id = "r" + std::to_string(i);
    entry.url = "http://shop.test/assets/image-" + std::to_string(i) + ".png";
    entry.type = "img";
    entry.status = 200;
    entry.startedAt = 1000 + i;
    entry.responseStart = 1010 + i;
    entry.responseEnd = 1020 + i;
    entry.size = 2048;
    entry.decoded = 2048;
    entry.page = "http://shop.test/";
    return entry;
}

void EventsOfAThousandLoads(benchmark::State& state) {
    std::vector<Trellik::NetworkRequest> loads;
    for (int i = 0; i < 1000; ++i)
        loads.push_back(load(i));
    for (auto _ : state) {
        size_t bytes = 0;
        for (size_t i = 0; i < loads.size(); ++i)
            for (const auto& event :
                 Fenwix::NetworkEvents::eventsFor(loads[i], std::nullopt, "fenwix-" + std::to_string(i + 1)))
                bytes += event.dump().size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(EventsOfAThousandLoads)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
