#include "FenwixBrowserKit/Page/FaviconImage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace Fenwix {
namespace {

std::vector<uint8_t> pngBytes() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
    std::vector<uint8_t> bytes(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

TEST(FaviconImage, ShowsTheIconOrTheFallbackSymbol) {
    FaviconImage image("web-browser-symbolic");
    EXPECT_FALSE(image.showsIcon());

    image.setData(pngBytes());
    EXPECT_TRUE(image.showsIcon());

    std::string text = "<html>not an image</html>";
    image.setData(std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_FALSE(image.showsIcon());

    image.setData(std::vector<uint8_t>{});
    EXPECT_FALSE(image.showsIcon());
    EXPECT_EQ(image.fallback(), "web-browser-symbolic");
}

} // namespace
} // namespace Fenwix
