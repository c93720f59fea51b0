#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// A PNG file of the picture, favouring speed over size; absent on failure.
std::optional<std::string> png(const Pixels& pixels);
// A JPEG file of the picture at `quality` (1 to 100); absent on failure.
std::optional<std::string> jpeg(const Pixels& pixels, int quality);

} // namespace Trellik::ImageEncoder
