#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Trellik::ImageEncoder {

// A picture as GDK downloads it: rows of 32-bit pixels, blue, green, red
// and alpha in memory order, opaque content. The alpha byte is dropped:
// pages are painted on an opaque background.
struct Pixels {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
};

// A picture that owns its pixels, laid out as Pixels describes.
struct Bitmap {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
    Pixels pixels() const { return {bytes.data(), width, height, size_t(width) * 4}; }
};

// The picture shrunk to `width` by `height`, each new pixel the average of
// the pixels it covers; absent when the new size is not positive or larger
// than the picture.
std::optional<Bitmap> shrunk(const Pixels& pixels, int width, int height);

// A PNG file of the picture, favouring speed over size; absent on failure.
std::optional<std::string> png(const Pixels& pixels);
// A JPEG file of the picture at `quality` (1 to 100); absent on failure.
std::optional<std::string> jpeg(const Pixels& pixels, int quality);

} // namespace Trellik::ImageEncoder
