#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FenwixBrowserKit/Extensions/NativeMessaging.h"

// A host's output, cut into reads anywhere, gives the same messages (those
// before a frame that is too long, too) and the same end as when read in one
// piece; the first byte picks the size of the reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    size_t piece = data[0] % 17 + 1;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    Fenwix::NativeMessaging::FrameReader whole, pieces;
    auto once = whole.feed(input);
    std::vector<Platform::Json::Value> split;
    for (size_t at = 0; at < input.size() && !pieces.error(); at += piece) {
        auto got = pieces.feed(input.substr(at, piece));
        split.insert(split.end(), got.begin(), got.end());
    }
    if (whole.error().has_value() != pieces.error().has_value())
        __builtin_trap();
    if (once != split)
        __builtin_trap();
    return 0;
}
