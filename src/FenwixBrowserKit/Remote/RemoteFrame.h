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
    // The largest side a header may claim: a bigger image would take gigabytes
    // before a single row is read, and no screen streams such frames.
    static constexpr int MaxSide = 16384;

    // Decodes a JPEG file; none for bytes that are no JPEG, a truncated or
    // corrupt file, or a header that claims a side of more than MaxSide.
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
