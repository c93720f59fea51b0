#include "FenwixBrowserKit/Page/Favicon.h"

#include <gtest/gtest.h>

namespace Fenwix {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Favicon, DataURLBytes) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"png header", "data:image/png;base64,iVBORw==", Bytes{0x89, 'P', 'N', 'G'}},
        {"no padding needed", "data:image/x-icon;base64,AAEC", Bytes{0, 1, 2}},
        {"two padding", "data:;base64,AA==", Bytes{0}},
        {"empty body", "data:image/png;base64,", Bytes{}},
        {"only the first comma counts", "data:a,b;base64,AA==", std::nullopt},
        {"no comma", "data:image/png;base64", std::nullopt},
        {"line break", "data:image/png;base64,AAEC\nAAEC", std::nullopt},
        {"missing padding", "data:image/png;base64,AA", std::nullopt},
        {"url-safe alphabet", "data:image/png;base64,-_-_", std::nullopt},
        {"padding in the middle", "data:image/png;base64,AA==AAEC", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Favicon::bytesFromDataURL(c.text), c.bytes);
    }
}

TEST(Favicon, OnlyWebPagesAreAsked) {
    EXPECT_TRUE(Favicon::shouldFetch("http://app.test/"));
    EXPECT_TRUE(Favicon::shouldFetch("HTTPS://app.test/"));
    EXPECT_FALSE(Favicon::shouldFetch("file:///tmp/x.html"));
    EXPECT_FALSE(Favicon::shouldFetch("about:blank"));
    EXPECT_FALSE(Favicon::shouldFetch(std::nullopt));
}

} // namespace
} // namespace Fenwix
