#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Help/InlineMarkup.h"
#include "FenwixBrowserKit/Help/MDBlock.h"

namespace {

// Walks the blocks without recursing: a page may nest asides deeply.
void convertTexts(const std::vector<Fenwix::MDBlock>& top) {
    std::vector<const std::vector<Fenwix::MDBlock>*> pending{&top};
    while (!pending.empty()) {
        const auto* blocks = pending.back();
        pending.pop_back();
        for (const auto& block : *blocks) {
            (void)Fenwix::inlineMarkup(block.text);
            for (const auto& item : block.items)
                (void)Fenwix::inlineMarkup(item);
            for (const auto& row : block.rows)
                for (const auto& cell : row)
                    (void)Fenwix::inlineMarkup(cell);
            pending.push_back(&block.blocks);
        }
    }
}

} // namespace

// Any page text parses into blocks, and each block's text converts to markup,
// without a crash, however it is nested or broken.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    convertTexts(Fenwix::MDBlock::parse(text));
    return 0;
}
