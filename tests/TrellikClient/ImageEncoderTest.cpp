#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform/GLibPtr.h"
#include "TrellikClient/ImageEncoder.h"
#include "TrellikClient/TexturePixels.h"

using namespace Trellik;

namespace {

// A picture whose every pixel differs from its neighbours, laid out as GDK
// downloads it (blue, green, red, alpha), with padding at each row's end.
struct Pattern {
    int width;
    int height;
    size_t stride;
    std::vector<uint8_t> bytes;

    Pattern(int width, int height) : width(width), height(height), stride(size_t(width) * 4 + 12) {
        bytes.assign(stride * size_t(height), 0xee);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* pixel = &bytes[size_t(y) * stride + size_t(x) * 4];
                pixel[0] = uint8_t(x * 7 + y);
                pixel[1] = uint8_t(x ^ (y * 3));
                pixel[2] = uint8_t(x * y + 5);
                pixel[3] = 0xff;
            }
    }
    ImageEncoder::Pixels pixels() const { return {bytes.data(), width, height, stride}; }
    std::array<uint8_t, 3> bgr(int x, int y) const {
        const uint8_t* pixel = &bytes[size_t(y) * stride + size_t(x) * 4];
        return {pixel[0], pixel[1], pixel[2]};
    }
};

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes; // B, G, R, A
    std::array<uint8_t, 3> bgr(int x, int y) const {
        const uint8_t* pixel = &bytes[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return {pixel[0], pixel[1], pixel[2]};
    }
};

std::optional<Decoded> decode(const std::string& file) {
    auto data = Platform::adoptGRef(g_bytes_new(file.data(), file.size()));
    Platform::GErrorOut error;
    auto texture = Platform::adoptGRef(gdk_texture_new_from_bytes(data.get(), error.out()));
    if (!texture) {
        ADD_FAILURE() << error.toError().message;
        return std::nullopt;
    }
    Decoded decoded{gdk_texture_get_width(texture.get()), gdk_texture_get_height(texture.get()), {}};
    decoded.bytes.resize(size_t(decoded.width) * size_t(decoded.height) * 4);
    gdk_texture_download(texture.get(), decoded.bytes.data(), size_t(decoded.width) * 4);
    return decoded;
}

TEST(ImageEncoderTest, APNGHoldsEveryPixelExactly) {
    struct Case {
        const char* name;
        int width;
        int height;
    };
    // From one band of rows to as many as the encoder uses.
    const Case cases[] = {{"one row", 5, 1}, {"one band", 33, 63}, {"several bands", 301, 1001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pattern pattern(c.width, c.height);
        auto file = ImageEncoder::png(pattern.pixels());
        ASSERT_TRUE(file);
        auto decoded = decode(*file);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->width, c.width);
        ASSERT_EQ(decoded->height, c.height);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                wrong += decoded->bgr(x, y) != pattern.bgr(x, y);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImageEncoderTest, ShrinkingAveragesTheCoveredPixels) {
    // 4 by 2 pixels of 2 by 2 blocks become 2 by 1 pixels.
    std::vector<uint8_t> bytes = {
        0,  0,  0,  255, 10, 20, 30, 255, 100, 100, 100, 255, 100, 100, 100, 255,
        20, 40, 60, 255, 30, 60, 90, 255, 200, 0,   50,  255, 0,   200, 50,  255,
    };
    auto small = ImageEncoder::shrunk({bytes.data(), 4, 2, 16}, 2, 1);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->bytes, (std::vector<uint8_t>{15, 30, 45, 255, 100, 100, 75, 255}));

    Pattern pattern(10, 10);
    EXPECT_FALSE(ImageEncoder::shrunk(pattern.pixels(), 11, 5)) << "larger than the picture";
    EXPECT_FALSE(ImageEncoder::shrunk(pattern.pixels(), 0, 5));
    auto same = ImageEncoder::shrunk(pattern.pixels(), 10, 10);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->bytes[4 * 13], pattern.bytes[pattern.stride + 3 * 4]);
}

// Pictures tall enough to be shrunk in bands on several threads: every new
// pixel, on each side of every band's edge, is the rounded average of the
// source box it covers.
TEST(ImageEncoderTest, ShrinkingALargePictureAveragesEveryBoxAcrossBands) {
    struct Case {
        int width, height, toWidth, toHeight;
    };
    const Case cases[] = {
        {1280, 800, 800, 500}, {301, 517, 97, 255}, {640, 480, 640, 131}, {200, 1000, 7, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight));
        Pattern pattern(c.width, c.height);
        auto small = ImageEncoder::shrunk(pattern.pixels(), c.toWidth, c.toHeight);
        ASSERT_TRUE(small);
        ASSERT_EQ(small->bytes.size(), size_t(c.toWidth) * size_t(c.toHeight) * 4);
        for (int y = 0; y < c.toHeight; ++y) {
            int top = int(int64_t(y) * c.height / c.toHeight),
                bottom = int(int64_t(y + 1) * c.height / c.toHeight);
            for (int x = 0; x < c.toWidth; ++x) {
                int left = int(int64_t(x) * c.width / c.toWidth),
                    right = int(int64_t(x + 1) * c.width / c.toWidth);
                uint64_t sums[3] = {0, 0, 0};
                for (int row = top; row < bottom; ++row)
                    for (int column = left; column < right; ++column) {
                        auto bgr = pattern.bgr(column, row);
                        for (int i = 0; i < 3; ++i)
                            sums[i] += bgr[size_t(i)];
                    }
                uint64_t count = uint64_t(bottom - top) * uint64_t(right - left);
                const uint8_t* pixel = &small->bytes[(size_t(y) * size_t(c.toWidth) + size_t(x)) * 4];
                for (int i = 0; i < 3; ++i)
                    ASSERT_NEAR(pixel[i], double(sums[i]) / double(count), 0.51)
                        << x << "," << y << " channel " << i;
                ASSERT_EQ(pixel[3], 255);
            }
        }
    }
}

TEST(ImageEncoderTest, AJPEGHasThePicturesSizeAndRoughlyItsColours) {
    std::vector<uint8_t> bytes(size_t(64) * 32 * 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = 200; // blue
        bytes[i + 1] = 40;
        bytes[i + 2] = 10;
        bytes[i + 3] = 255;
    }
    auto file = ImageEncoder::jpeg({bytes.data(), 64, 32, 64 * 4}, 90);
    ASSERT_TRUE(file);
    auto decoded = decode(*file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 64);
    EXPECT_EQ(decoded->height, 32);
    auto [b, g, r] = decoded->bgr(30, 15);
    EXPECT_NEAR(b, 200, 8);
    EXPECT_NEAR(g, 40, 8);
    EXPECT_NEAR(r, 10, 8);
    EXPECT_FALSE(ImageEncoder::jpeg({bytes.data(), 64, 32, 10}, 90)) << "a stride shorter than a row";
}

// The stored pixels must be the texture's own, row for row, whatever its
// stride; a texture in another byte order is refused, never misread.
TEST(TexturePixelsTest, StoredPixelsAreTheTexturesOwnAndOnlyInBlueGreenRedOrder) {
    struct Case {
        const char* name;
        GdkMemoryFormat format;
        int width;
        int height;
        bool read;
    };
    const Case cases[] = {
        {"premultiplied", GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, 37, 21, true},
        {"straight alpha", GDK_MEMORY_B8G8R8A8, 64, 3, true},
        {"one pixel", GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, 1, 1, true},
        {"red first", GDK_MEMORY_R8G8B8A8_PREMULTIPLIED, 37, 21, false},
        {"alpha first", GDK_MEMORY_A8R8G8B8_PREMULTIPLIED, 37, 21, false},
        {"three bytes", GDK_MEMORY_B8G8R8, 37, 21, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pattern pattern(c.width, c.height);
        auto bytes = Platform::adoptGRef(g_bytes_new(pattern.bytes.data(), pattern.bytes.size()));
        auto texture = Platform::adoptGRef(
            gdk_memory_texture_new(c.width, c.height, c.format, bytes.get(), pattern.stride));
        auto stored = storedPixels(texture.get());
        ASSERT_EQ(stored.has_value(), c.read);
        if (!stored)
            continue;
        EXPECT_EQ(stored->data, g_bytes_get_data(bytes.get(), nullptr)) << "read in place, not copied";
        EXPECT_EQ(stored->width, c.width);
        EXPECT_EQ(stored->height, c.height);
        EXPECT_EQ(stored->stride, pattern.stride);
        // The same pixels as GDK's own download.
        std::vector<uint8_t> downloaded(size_t(c.width) * size_t(c.height) * 4);
        gdk_texture_download(texture.get(), downloaded.data(), size_t(c.width) * 4);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const uint8_t* mine = stored->data + size_t(y) * stored->stride + size_t(x) * 4;
                const uint8_t* theirs = &downloaded[(size_t(y) * size_t(c.width) + size_t(x)) * 4];
                ASSERT_EQ(std::memcmp(mine, theirs, 3), 0) << x << "," << y;
            }
    }
    EXPECT_FALSE(storedPixels(nullptr));
}

} // namespace
