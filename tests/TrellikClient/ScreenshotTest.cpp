#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "ClientTestSupport.h"
#include "Support/LoopbackServer.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

struct ShotPicture {
    int width = 0;
    int height = 0;
    std::vector<guchar> pixels; // Cairo's ARGB32: blue, green, red, alpha in memory

    // The red, green and blue of a device pixel.
    std::array<int, 3> colourAt(int x, int y) const {
        const guchar* p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {p[2], p[1], p[0]};
    }
};

// Decodes the Base64 PNG an answer carries.
std::optional<ShotPicture> decode(const JSONValue& answer) {
    const auto* object = answer.objectValue();
    if (!object || object->size() != 1 || !answer.member("png") || !answer.member("png")->stringValue())
        return std::nullopt;
    gsize length = 0;
    guchar* decoded = g_base64_decode(answer.member("png")->stringValue()->c_str(), &length);
    auto data = Platform::adoptGRef(g_bytes_new_take(decoded, length));
    if (length < 8 || std::memcmp(decoded, "\x89PNG\r\n\x1a\n", 8) != 0)
        return std::nullopt;
    Platform::GErrorOut error;
    auto texture = Platform::adoptGRef(gdk_texture_new_from_bytes(data.get(), error.out()));
    if (!texture)
        return std::nullopt;
    ShotPicture picture{gdk_texture_get_width(texture.get()), gdk_texture_get_height(texture.get()), {}};
    picture.pixels.resize(size_t(picture.width) * size_t(picture.height) * 4);
    gdk_texture_download(texture.get(), picture.pixels.data(), size_t(picture.width) * 4);
    return picture;
}

class ScreenshotTest : public testing::Test {
  protected:
    ScreenshotTest() {
        client->install(web.configuration());
        client->attach(web.createView());
    }
    Platform::Result<JSONValue> execute(std::string method, JSONValue::Object params = {}) {
        return syncWait(client->execute(std::move(method), std::move(params)));
    }
    // A blue page of the given height under two red squares at the top: the
    // agent's cursor at the left, a square of the page's own beside it.
    void page(int height) {
        std::string html =
            "<body style='margin:0'><div data-agent-cursor id=cursor "
            "style='position:absolute;top:0;left:0;width:40px;height:40px;background:#f00'></div>"
            "<div style='position:absolute;top:0;left:100px;width:40px;height:40px;"
            "background:#f00'></div>"
            "<div style='height:" +
            std::to_string(height) + "px;background:#08f'></div></body>";
        ASSERT_TRUE(web.loadHtml(html, "http://app.test/"));
    }

    WebViewFixture web{WebViewFixture::Options{.width = 640, .height = 480}};
    std::unique_ptr<TrellikClient> client = std::make_unique<TrellikClient>(testIdentity());
};

TEST_F(ScreenshotTest, TheVisibleAreaAndTheWholePageDecodeAtTheirSizes) {
    page(2000);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(web.view()));
    struct Case {
        const char* name;
        JSONValue fullPage;
        int width;
        int height;
    };
    const Case cases[] = {
        {"visible area", JSONValue(false), 640, 480},
        {"fullPage given as a text", JSONValue("true"), 640, 480},
        {"whole page", JSONValue(true), 640, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = execute("screenshot", {{"fullPage", c.fullPage}});
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        auto picture = decode(*answer);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, c.width * scale);
        EXPECT_EQ(picture->height, c.height * scale);
        // The page shows where the cursor is: the agent's cursor is left out of the picture.
        EXPECT_EQ(picture->colourAt(20 * scale, 20 * scale), (std::array<int, 3>{0x00, 0x88, 0xff}));
        EXPECT_EQ(picture->colourAt(120 * scale, 20 * scale), (std::array<int, 3>{0xff, 0x00, 0x00}))
            << "the page's own square is in the picture";
    }
    // The cursor is shown again afterwards.
    EXPECT_EQ(*web.runJavaScript("return document.getElementById('cursor').style.visibility"), "\"\"");
}

TEST_F(ScreenshotTest, APageTallerThanTheLimitFailsClearlyAndShowsTheCursorAgain) {
    page(int(TrellikClient::MaxFullPageSide) + 100);
    auto answer = execute("screenshot", {{"fullPage", true}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, "couldn't render the full page: it is more than 16384 pixels long");
    ASSERT_TRUE(runUntil(
        [&] {
            auto seen = web.runJavaScript("return document.getElementById('cursor').style.visibility");
            return seen.ok() && *seen == "\"\"";
        },
        5s, "the cursor to be shown again"));
    EXPECT_TRUE(execute("screenshot").ok());
}

} // namespace
