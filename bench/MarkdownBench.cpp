// The help's Markdown: our block parse with the inline conversion of every
// text against libcmark's full parse (md4c's beside it), the parse on inputs
// built to be slow, and the help sidebar's filter per keystroke.
//
// Targets (2 cores): 10 MB parsed and converted within 3x cmark's time, and
// in at most 11x the time of 1 MB; each pathological input under 0.5 s and
// about twice the time for twice the input (the inline ones of 1 and 2 MB
// included); the filter under 16 ms.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Help/HelpLibrary.h"
#include "FenwixBrowserKit/Help/HelpModel.h"
#include "FenwixBrowserKit/Help/InlineMarkup.h"
#include "FenwixBrowserKit/Help/MDBlock.h"
#include "Support/TempDir.h"

#ifdef FENWIX_BENCH_CMARK
#include <cmark.h>
#endif
#ifdef FENWIX_BENCH_MD4C
#include <md4c.h>
#endif

namespace {

using Fenwix::MDBlock;

// A help page's worth of every block kind, repeated up to `bytes`.
std::string helpDocument(size_t bytes) {
    const std::string page = R"(# Pairing a Mac number N

Pairing lets this browser reach the **dev sites** of a Mac on your network, and lets the *agents* on
that Mac drive its pages. See [Macs over SSH](/docs/ssh-macs) or <https://example.test/help>.

## How to pair

1. On the Mac, open the companion's pairing window: it shows a code such as `K7Q-2LM`.
2. Open the link on this computer; the browser shows the pair sheet with the Mac's _name_.
3. Confirm the code. The browser keeps the Mac's certificate.
   It trusts only that one from then on.

- a bullet with **strong** and `code`
- another with a [link](/docs/pairing#top)

:::caution[One code, one use]
A code works once. After five wrong codes it stops working, and the Mac shows a new one.
:::

```sh
echo 'ssh-ed25519 AAAA fenwix-browser' >> ~/.ssh/authorized_keys
```

| Part | Meaning |
|---|---|
| `h` | the Mac's addresses, comma-separated |
| `p` | the port of the Mac's pairing service |

> Pages of a paired Mac reach its dev sites through the browser's relay.

---

)";
    std::string text;
    text.reserve(bytes + page.size());
    while (text.size() < bytes)
        text += page;
    return text;
}

size_t convertAll(const std::vector<MDBlock>& top) {
    size_t bytes = 0;
    std::vector<const std::vector<MDBlock>*> pending{&top};
    while (!pending.empty()) {
        const auto* blocks = pending.back();
        pending.pop_back();
        for (const MDBlock& block : *blocks) {
            if (block.kind != MDBlock::Kind::Code)
                bytes += Fenwix::inlineMarkup(block.text).size();
            for (const auto& item : block.items)
                bytes += Fenwix::inlineMarkup(item).size();
            for (const auto& cell : block.headers)
                bytes += Fenwix::inlineMarkup(cell).size();
            for (const auto& row : block.rows)
                for (const auto& cell : row)
                    bytes += Fenwix::inlineMarkup(cell).size();
            pending.push_back(&block.blocks);
        }
    }
    return bytes;
}

void BM_ParseAndConvert(benchmark::State& state) {
    std::string text = helpDocument(static_cast<size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        auto blocks = MDBlock::parse(text);
        benchmark::DoNotOptimize(convertAll(blocks));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndConvert)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

#ifdef FENWIX_BENCH_CMARK
void BM_Cmark(benchmark::State& state) {
    std::string text = helpDocument(static_cast<size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        cmark_node* document = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(document);
        cmark_node_free(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Cmark)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
#endif

#ifdef FENWIX_BENCH_MD4C
void BM_Md4c(benchmark::State& state) {
    std::string text = helpDocument(static_cast<size_t>(state.range(0)) << 20);
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES;
    parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; };
    for (auto _ : state)
        benchmark::DoNotOptimize(md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Md4c)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
#endif

std::string repeated(const std::string& piece, int64_t times) {
    std::string text;
    text.reserve(piece.size() * static_cast<size_t>(times));
    for (int64_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Block inputs, each at n and 2n.
void BM_Pathological(benchmark::State& state, std::string (*make)(int64_t)) {
    std::string text = make(state.range(0));
    for (auto _ : state) {
        auto blocks = MDBlock::parse(text);
        benchmark::DoNotOptimize(convertAll(blocks));
    }
}
BENCHMARK_CAPTURE(BM_Pathological, unclosed_asides, [](int64_t n) { return repeated(":::a\n", n); })
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pathological, unclosed_asides_one_closer,
                  [](int64_t n) { return repeated(":::a\n", n) + ":::"; })
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pathological, one_long_line, [](int64_t n) { return repeated("word *a* ", n); })
    ->Arg(1 << 17)
    ->Arg(1 << 18)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pathological, items_and_continuations,
                  [](int64_t n) { return repeated("- x\n  y\n", n); })
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pathological, table_lines_without_separator,
                  [](int64_t n) { return repeated("|a|\n", n); })
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Inline inputs, each at n and 2n.
void BM_Inline(benchmark::State& state, std::string (*make)(int64_t)) {
    std::string text = make(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Fenwix::inlineMarkup(text));
}
BENCHMARK_CAPTURE(BM_Inline, open_emphasis, [](int64_t n) { return repeated("*a", n); })
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inline, open_brackets, [](int64_t n) { return repeated("[", n); })
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inline, growing_backtick_runs,
                  [](int64_t n) {
                      std::string text;
                      for (int64_t run = 1; static_cast<int64_t>(text.size()) < n; ++run)
                          text += std::string(static_cast<size_t>(run), '`') + "x";
                      return text;
                  })
    ->Arg(1 << 20)
    ->Arg(1 << 21)
    ->Unit(benchmark::kMillisecond);

// Inline inputs of 1 and 2 MB: strong openers that never close, runs of "*"
// between letters, emphasis that opens and closes at every "*", links after
// a long run of unclosed brackets, and links whose title in parentheses
// never closes. Each once took seconds, or grew with the square of the size.
std::string filled(const std::string& piece, int64_t bytes) {
    return repeated(piece, bytes / static_cast<int64_t>(piece.size()));
}
BENCHMARK_CAPTURE(BM_Inline, strong_openers, [](int64_t n) { return filled("**a ", n); })
    ->Arg(1 << 20)
    ->Arg(2 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inline, star_runs, [](int64_t n) { return filled("a***", n); })
    ->Arg(1 << 20)
    ->Arg(2 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inline, stars_between_letters, [](int64_t n) { return filled("a*", n); })
    ->Arg(1 << 20)
    ->Arg(2 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inline, strong_between_letters, [](int64_t n) { return filled("**a", n); })
    ->Arg(1 << 20)
    ->Arg(2 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inline, links_after_open_brackets,
                  [](int64_t n) {
                      return std::string(static_cast<size_t>(n / 2), '[') + filled("[a](/x)", n / 2);
                  })
    ->Arg(1 << 20)
    ->Arg(2 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Inline, unclosed_link_titles, [](int64_t n) { return filled("[a](x (", n); })
    ->Arg(1 << 20)
    ->Arg(2 << 20)
    ->Unit(benchmark::kMillisecond);

// The sidebar's filter for one keystroke over 200 pages of 20 KB, their texts read already.
void BM_HelpFilter(benchmark::State& state) {
    TestSupport::TempDir folder;
    std::string manifest = R"({"sections":[)";
    for (int section = 0; section < 10; ++section) {
        manifest += std::string(section ? "," : "") + R"({"title":"Section )" + std::to_string(section) +
                    R"(","pages":[)";
        for (int page = 0; page < 20; ++page) {
            std::string slug = "page-" + std::to_string(section * 20 + page);
            manifest += std::string(page ? "," : "") + R"({"slug":")" + slug + R"(","title":"Page )" + slug +
                        R"(","desc":"A page of the benchmark"})";
            std::ofstream(folder / (slug + ".md")) << helpDocument(20 << 10);
        }
        manifest += "]}";
    }
    manifest += "]}";
    std::ofstream(folder / "manifest.json") << manifest;
    Fenwix::HelpLibrary library(folder.path());
    benchmark::DoNotOptimize(Fenwix::filteredSections(library, "warm the cache"));
    for (auto _ : state)
        benchmark::DoNotOptimize(Fenwix::filteredSections(library, "authorized_keyz"));
}
BENCHMARK(BM_HelpFilter)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
