// The store install's heavy steps: checking a 50 MB package and unpacking a
// 100 MB archive of 10,000 files.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "Support/CrxFixture.h"
#include "Support/TempDir.h"

namespace Store = Fenwix::ChromeWebStore;

namespace {

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string randomBytes(size_t size) {
    std::mt19937_64 random(7);
    std::string out(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t v = random();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

// Target: under 150 ms, with extra memory under the package's size (the
// archive is fed to the verifier in place, never copied).
void BM_VerifyCRX50MB(benchmark::State& state) {
    auto key = CrxFixture::Key::rsa2048();
    std::string package = CrxFixture::signedPackage(key, randomBytes(50u << 20));
    std::string id = Store::extensionID(key.idBytes());
    long before = peakKilobytes();
    for (auto _ : state) {
        auto archive = Store::verifyCRX(package, id);
        if (!archive)
            state.SkipWithError(archive.error().message.c_str());
        benchmark::DoNotOptimize(archive);
    }
    state.counters["extra_peak_MB"] = double(peakKilobytes() - before) / 1024;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(package.size()));
}
BENCHMARK(BM_VerifyCRX50MB)->Unit(benchmark::kMillisecond);

// Target: under 3 s.
void BM_Extract100MBOf10000Files(benchmark::State& state) {
    std::vector<CrxFixture::Entry> entries{{"manifest.json", R"({"manifest_version":3,"name":"Bench"})"}};
    std::string content = randomBytes(10u << 10);
    for (int i = 0; i < 10000; ++i)
        entries.push_back({"files/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".bin", content});
    std::string archive = CrxFixture::zip(entries);
    TestSupport::TempDir temp;
    int run = 0;
    for (auto _ : state) {
        auto folder = temp.path() / std::to_string(run++);
        auto result = Store::unpack(archive, folder);
        if (!result)
            state.SkipWithError(result.error().message.c_str());
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Extract100MBOf10000Files)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
