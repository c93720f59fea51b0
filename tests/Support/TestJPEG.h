#pragma once

// JPEG files made for tests: a picture of one colour with a marker square,
// and the same file with its header changed or cut short. Link PkgConfig::LIBJPEG.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace TestSupport {

// A `width` × `height` JPEG filled with (r, g, b); the top-left 8 × 8 pixels
// are white so that the picture's orientation shows.
inline std::vector<uint8_t> makeJPEG(int width, int height, uint8_t r, uint8_t g, uint8_t b,
                                     int quality = 90) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Two kinds of row, made once: a picture of 16384 × 16384 has 268 million pixels.
    std::vector<uint8_t> plain(size_t(width) * 3);
    for (size_t x = 0; x < size_t(width); ++x) {
        plain[x * 3] = r;
        plain[x * 3 + 1] = g;
        plain[x * 3 + 2] = b;
    }
    std::vector<uint8_t> marked = plain;
    std::fill(marked.begin(), marked.begin() + long(std::min<size_t>(8, size_t(width)) * 3), uint8_t(255));
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = info.next_scanline < 8 ? marked.data() : plain.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The file with the size in its frame header (SOF0) replaced.
inline std::vector<uint8_t> withClaimedSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height & 0xFF);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width & 0xFF);
            break;
        }
    }
    return jpeg;
}

// The file grown to `size` bytes (or up to 3 fewer) by comment segments
// after its start marker, which decoders skip: a picture as large on the
// wire as wanted, whatever it shows.
inline std::vector<uint8_t> withPadding(const std::vector<uint8_t>& jpeg, size_t size) {
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.reserve(size);
    size_t padding = size > jpeg.size() ? size - jpeg.size() : 0;
    // A segment is its marker, two length bytes that count themselves, and at most 65533 bytes.
    while (padding >= 4) {
        size_t segment = std::min<size_t>(65537, padding);
        if (padding - segment > 0 && padding - segment < 4)
            segment -= 4;
        const size_t length = segment - 2;
        out.push_back(0xFF);
        out.push_back(0xFE);
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(length & 0xFF));
        out.insert(out.end(), length - 2, uint8_t('z'));
        padding -= segment;
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

} // namespace TestSupport
