#include "FenwixBrowserKit/Page/FaviconImage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/image.h>

#include <optional>
#include <string>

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

// The symbol the image shows, when it shows one.
std::optional<std::string> shownSymbol(FaviconImage& image) {
    for (auto* child = image.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* symbol = dynamic_cast<Gtk::Image*>(child); symbol && symbol->get_visible())
            return symbol->get_icon_name();
    }
    return std::nullopt;
}

TEST(FaviconImage, ShowsTheIconOrTheFallbackSymbol) {
    FaviconImage image("web-browser-symbolic");
    EXPECT_FALSE(image.showsIcon());
    EXPECT_EQ(shownSymbol(image), "web-browser-symbolic");
    image.setData(std::nullopt);
    EXPECT_EQ(shownSymbol(image), "web-browser-symbolic");
    image.setFallback("applications-internet-symbolic");
    EXPECT_EQ(shownSymbol(image), "applications-internet-symbolic");
    image.setFallback("web-browser-symbolic");

    image.setData(pngBytes());
    EXPECT_TRUE(image.showsIcon());
    EXPECT_EQ(shownSymbol(image), std::nullopt);
    image.setData(pngBytes());
    EXPECT_TRUE(image.showsIcon());

    std::string text = "<html>not an image</html>";
    image.setData(std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_FALSE(image.showsIcon());

    image.setData(std::vector<uint8_t>{});
    EXPECT_FALSE(image.showsIcon());
    EXPECT_EQ(image.fallback(), "web-browser-symbolic");
    EXPECT_EQ(shownSymbol(image), "web-browser-symbolic");
}

} // namespace
} // namespace Fenwix
