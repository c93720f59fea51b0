// Feeds arbitrary text to the frame decoder, the one parser that every
// message from a hub, a viewer or a page passes through.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "TrellikProtocol/Frame.h"

namespace {

[[noreturn]] void failInvariant(const char* what) {
    std::fprintf(stderr, "FrameCoder invariant broken: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto frame = Trellik::FrameCoder::decode(text);
    if (!frame)
        return 0;
    (void)frame->identity();

    // Whatever was read can be written again (a session forwards frames it
    // received), and what is written reads back to the same frame.
    auto written = Trellik::FrameCoder::encode(*frame);
    if (!written)
        failInvariant("a decoded frame failed to encode");
    auto reread = Trellik::FrameCoder::decode(*written);
    if (!reread)
        failInvariant("an encoded frame failed to decode");
    auto rewritten = Trellik::FrameCoder::encode(*reread);
    if (!rewritten || *rewritten != *written)
        failInvariant("a frame changed on its way through the coder");
    return 0;
}
