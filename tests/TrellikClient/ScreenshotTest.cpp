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
    return ShotPicture{gdk_texture_get_width(texture.get()), gdk_texture_get_height(texture.get())};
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
    void page(int height) {
        std::string html =
            "<body style='margin:0'><div data-agent-cursor id=cursor style='position:absolute;top:0'>+</div>"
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
