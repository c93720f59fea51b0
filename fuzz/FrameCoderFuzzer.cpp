// Feeds arbitrary text to the frame decoder, the one parser that every
// message from a hub, a viewer or a page passes through.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "TrellikProtocol/Frame.h"
#include "TrellikProtocol/LargeStrings.h"

namespace {

namespace Json = Platform::Json;
using namespace Trellik;

[[noreturn]] void failInvariant(const char* what) {
    std::fprintf(stderr, "FrameCoder invariant broken: %s\n", what);
    std::abort();
}

// The long-string shortcut must read and write exactly what nlohmann does.
// Fuzz inputs are short, so every string counts as long here.
void checkLargeStrings(std::string_view text) {
    auto lifted = LargeStrings::parse(text, 1);
    auto plain = Json::parse(text);
    if (lifted && (!plain || *lifted != *plain))
        failInvariant("lifting strings changed what the text reads as");
    if (!plain)
        return;
    Json::Value value = *plain;
    auto spliced = LargeStrings::dump(value, 1);
    if (value != *plain)
        failInvariant("splicing strings changed the value written");
    auto written = Json::dump(*plain);
    if (spliced && (!written || *spliced != *written))
        failInvariant("splicing strings changed the text written");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    checkLargeStrings(text);

    auto frame = FrameCoder::decode(text);
    if (!frame)
        return 0;
    (void)frame->identity();

    // Whatever was read can be written again (a session forwards frames it
    // received), and what is written reads back to the same frame.
    auto written = FrameCoder::encode(*frame);
    if (!written)
        failInvariant("a decoded frame failed to encode");
    auto reread = FrameCoder::decode(*written);
    if (!reread)
        failInvariant("an encoded frame failed to decode");
    auto rewritten = FrameCoder::encode(*reread);
    if (!rewritten || *rewritten != *written)
        failInvariant("a frame changed on its way through the coder");
    return 0;
}
