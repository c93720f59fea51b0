#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Fenwix {

// One decoded screencast image: rows of 8-bit red, green and blue, top row
// first, never changed after decoding. Copies share the pixels, so a view
// can wrap them in a texture without copying them again.
class RemoteFrame {
  public:
    // The largest side a frame may have. The browser streams frames of its
    // own view's size, and 8192 × 8192 is far above any screen; a bigger
    // frame would take gigabytes and seconds to decode.
    static constexpr int MaxSide = 8192;

    struct Size {
        int width = 0;
        int height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };

    // The size a JPEG file's header claims, read without decoding a pixel;
    // none for bytes that are no JPEG or whose header is cut short or corrupt.
    static std::optional<Size> headerSize(std::span<const uint8_t> bytes);
    // Whether a frame of that size is decoded at all: neither side 0 nor
    // above MaxSide.
    static bool withinBudget(Size size) {
        return size.width > 0 && size.height > 0 && size.width <= MaxSide && size.height <= MaxSide;
    }

    // Decodes a JPEG file; none for bytes that are no JPEG, a truncated or
    // corrupt file, or a header that claims a size beyond the budget (refused
    // before any pixel is decoded). Blocks: call it off the main thread.
    static std::optional<RemoteFrame> decodeJPEG(std::span<const uint8_t> bytes);

    int width() const { return m_width; }
    int height() const { return m_height; }
    size_t stride() const { return size_t(m_width) * 3; }
    const std::shared_ptr<const std::vector<uint8_t>>& pixels() const { return m_pixels; }

    // Two frames are the same when they share their pixels: every decode
    // gives a new image, as a new picture arrives.
    friend bool operator==(const RemoteFrame& a, const RemoteFrame& b) { return a.m_pixels == b.m_pixels; }

  private:
    RemoteFrame(int width, int height, std::shared_ptr<const std::vector<uint8_t>> pixels)
        : m_width(width), m_height(height), m_pixels(std::move(pixels)) {}

    int m_width = 0;
    int m_height = 0;
    std::shared_ptr<const std::vector<uint8_t>> m_pixels;
};

} // namespace Fenwix
