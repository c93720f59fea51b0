// PNG and JPEG encoding of snapshots. GDK's own PNG writer compresses hard
// and costs more than the snapshot itself; these encoders trade a larger
// file for speed.
#include "TrellikClient/ImageEncoder.h"

#include <csetjmp>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace Trellik::ImageEncoder {

namespace {

void appendPNG(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void failPNG(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void warnPNG(png_structp, png_const_charp) {}

struct JPEGFailure {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void failJPEG(j_common_ptr info) { longjmp(reinterpret_cast<JPEGFailure*>(info->err)->jump, 1); }
void quietJPEG(j_common_ptr, int) {}

} // namespace

std::optional<Bitmap> shrunk(const Pixels& pixels, int width, int height) {
    if (!pixels.data || width <= 0 || height <= 0 || width > pixels.width || height > pixels.height ||
        pixels.stride < size_t(pixels.width) * 4)
        return std::nullopt;
    Bitmap out;
    out.width = width;
    out.height = height;
    out.bytes.resize(size_t(width) * size_t(height) * 4);
    // Each new column covers source columns [first[x], first[x + 1]); the
    // boxes tile the picture, so every source pixel counts exactly once.
    std::vector<int> first(size_t(width) + 1);
    for (int x = 0; x <= width; ++x)
        first[size_t(x)] = int(int64_t(x) * pixels.width / width);
    std::vector<uint64_t> sums(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        int top = int(int64_t(y) * pixels.height / height);
        int bottom = int(int64_t(y + 1) * pixels.height / height);
        std::fill(sums.begin(), sums.end(), 0);
        for (int row = top; row < bottom; ++row) {
            const uint8_t* source = pixels.data + size_t(row) * pixels.stride;
            for (int x = 0; x < width; ++x) {
                uint64_t* sum = &sums[size_t(x) * 4];
                for (int column = first[size_t(x)]; column < first[size_t(x) + 1]; ++column) {
                    const uint8_t* pixel = source + size_t(column) * 4;
                    sum[0] += pixel[0];
                    sum[1] += pixel[1];
                    sum[2] += pixel[2];
                    sum[3] += pixel[3];
                }
            }
        }
        uint8_t* target = out.bytes.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            uint64_t count = uint64_t(bottom - top) * uint64_t(first[size_t(x) + 1] - first[size_t(x)]);
            for (int channel = 0; channel < 4; ++channel)
                target[size_t(x) * 4 + size_t(channel)] =
                    uint8_t((sums[size_t(x) * 4 + size_t(channel)] + count / 2) / count);
        }
    }
    return out;
}

std::optional<std::string> png(const Pixels& pixels) {
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0 || pixels.stride < size_t(pixels.width) * 4)
        return std::nullopt;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failPNG, warnPNG);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::string out;
    std::vector<png_bytep> rows(size_t(pixels.height));
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::nullopt;
    }
    png_set_write_fn(png, &out, appendPNG, nullptr);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(pixels.width), png_uint_32(pixels.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < pixels.height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(pixels.data + size_t(y) * pixels.stride);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<std::string> jpeg(const Pixels& pixels, int quality) {
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0 || pixels.stride < size_t(pixels.width) * 4)
        return std::nullopt;
    jpeg_compress_struct info{};
    JPEGFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failJPEG;
    failure.manager.emit_message = quietJPEG;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&info);
        free(buffer);
        return std::nullopt;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(pixels.width);
    info.image_height = JDIMENSION(pixels.height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    info.dct_method = JDCT_IFAST;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPROW>(pixels.data + size_t(info.next_scanline) * pixels.stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    free(buffer);
    return out;
}

} // namespace Trellik::ImageEncoder
