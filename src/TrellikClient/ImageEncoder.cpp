// PNG and JPEG encoding of snapshots. GDK's own PNG writer compresses hard
// and costs more than the snapshot itself; these encoders trade a larger
// file for speed.
#include "TrellikClient/ImageEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace Trellik::ImageEncoder {

namespace {

constexpr unsigned MostPNGThreads = 4;
constexpr unsigned MostShrinkThreads = 4;
// Bands smaller than this (in rows of the source) do not pay for their thread.
constexpr int MinRowsPerBand = 64;

void appendBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

void appendChunk(std::string& out, const char* type, const std::string& data) {
    appendBigEndian(out, uint32_t(data.size()));
    size_t start = out.size();
    out.append(type, 4);
    out += data;
    appendBigEndian(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                                        uInt(out.size() - start))));
}

// One band of rows of a PNG's image data, compressed.
struct Band {
    std::string deflated;
    uLong adler = 0;
    size_t length = 0; // before compression
    bool ok = false;
};

// Rows [first, last) as PNG scanlines (RGB, each row with the Sub filter,
// which costs little and halves the size of flat page areas), deflated.
void compressBand(const Pixels& pixels, int first, int last, bool isLast, Band& band) {
    size_t rowBytes = size_t(pixels.width) * 3 + 1;
    std::string rows(rowBytes * size_t(last - first), '\0');
    for (int y = first; y < last; ++y) {
        const uint8_t* source = pixels.data + size_t(y) * pixels.stride;
        auto* row = reinterpret_cast<uint8_t*>(rows.data()) + rowBytes * size_t(y - first);
        row[0] = 1; // Sub
        uint8_t previous[3] = {0, 0, 0};
        for (int x = 0; x < pixels.width; ++x) {
            const uint8_t* pixel = source + size_t(x) * 4;
            uint8_t rgb[3] = {pixel[2], pixel[1], pixel[0]};
            for (int c = 0; c < 3; ++c) {
                row[1 + size_t(x) * 3 + size_t(c)] = uint8_t(rgb[c] - previous[c]);
                previous[c] = rgb[c];
            }
        }
    }
    band.length = rows.size();
    band.adler =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(rows.data()), uInt(rows.size()));

    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    band.deflated.resize(deflateBound(&z, uLong(rows.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(rows.data());
    z.avail_in = uInt(rows.size());
    z.next_out = reinterpret_cast<Bytef*>(band.deflated.data());
    z.avail_out = uInt(band.deflated.size());
    int result = deflate(&z, isLast ? Z_FINISH : Z_FULL_FLUSH);
    bool done = isLast ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    band.deflated.resize(z.total_out);
    deflateEnd(&z);
    band.ok = done;
}

struct JPEGFailure {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void failJPEG(j_common_ptr info) {
    longjmp(reinterpret_cast<JPEGFailure*>(info->err)->jump, 1);
}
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
    // The new rows are independent of each other: bands of them are made on
    // threads of their own, as the PNG's are compressed.
    auto shrinkRows = [&pixels, &out, &first, width, height](int firstRow, int lastRow) {
        std::vector<uint64_t> sums(size_t(width) * 4);
        for (int y = firstRow; y < lastRow; ++y) {
            int top = int(int64_t(y) * pixels.height / height);
            int bottom = int(int64_t(y + 1) * pixels.height / height);
            std::fill(sums.begin(), sums.end(), 0);
            for (int row = top; row < bottom; ++row) {
                const uint8_t* source = pixels.data + size_t(row) * pixels.stride;
                for (int x = 0; x < width; ++x) {
                    // Summed in registers first: the sums may not alias the pixels.
                    uint32_t blue = 0, green = 0, red = 0, alpha = 0;
                    const uint8_t* pixel = source + size_t(first[size_t(x)]) * 4;
                    for (int column = first[size_t(x)]; column < first[size_t(x) + 1]; ++column, pixel += 4) {
                        blue += pixel[0];
                        green += pixel[1];
                        red += pixel[2];
                        alpha += pixel[3];
                    }
                    uint64_t* sum = &sums[size_t(x) * 4];
                    sum[0] += blue;
                    sum[1] += green;
                    sum[2] += red;
                    sum[3] += alpha;
                }
            }
            uint8_t* target = out.bytes.data() + size_t(y) * size_t(width) * 4;
            // A multiplication by the reciprocal: a division per channel would
            // cost more than all the adding above.
            for (int x = 0; x < width; ++x) {
                double scale = 1.0 / (double(bottom - top) * double(first[size_t(x) + 1] - first[size_t(x)]));
                for (int channel = 0; channel < 4; ++channel)
                    target[size_t(x) * 4 + size_t(channel)] =
                        uint8_t(double(sums[size_t(x) * 4 + size_t(channel)]) * scale + 0.5);
            }
        }
    };
    int bandCount = int(std::clamp(std::thread::hardware_concurrency(), 1u, MostShrinkThreads));
    bandCount = std::min(bandCount, std::max(1, pixels.height / MinRowsPerBand));
    bandCount = std::min(bandCount, height);
    {
        std::vector<std::jthread> threads;
        for (int i = 1; i < bandCount; ++i)
            threads.emplace_back(shrinkRows, int(int64_t(height) * i / bandCount),
                                 int(int64_t(height) * (i + 1) / bandCount));
        shrinkRows(0, int(int64_t(height) / bandCount));
    }
    return out;
}

// The PNG is written by hand so that its compression can run on several
// threads, as pigz does: each band of rows is deflated on its own and ended
// with a full flush, which leaves no reference to earlier data, so the bands
// join into one valid zlib stream whose checksum is combined from theirs.
std::optional<std::string> png(const Pixels& pixels) {
    if (!pixels.data || pixels.width <= 0 || pixels.height <= 0 || pixels.stride < size_t(pixels.width) * 4)
        return std::nullopt;
    int bandCount = int(std::clamp(std::thread::hardware_concurrency(), 1u, MostPNGThreads));
    bandCount = std::min(bandCount, std::max(1, pixels.height / MinRowsPerBand));
    std::vector<Band> bands(static_cast<size_t>(bandCount));
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < bandCount; ++i) {
            int first = int(int64_t(pixels.height) * i / bandCount);
            int last = int(int64_t(pixels.height) * (i + 1) / bandCount);
            threads.emplace_back(compressBand, std::cref(pixels), first, last, i == bandCount - 1,
                                 std::ref(bands[size_t(i)]));
        }
    }
    uLong adler = adler32(0, nullptr, 0);
    std::string stream = {char(0x78), char(0x01)}; // deflate, 32 KiB window, fastest
    for (const auto& band : bands) {
        if (!band.ok)
            return std::nullopt;
        adler = adler32_combine(adler, band.adler, z_off_t(band.length));
        stream += band.deflated;
    }
    appendBigEndian(stream, uint32_t(adler));

    std::string header;
    appendBigEndian(header, uint32_t(pixels.width));
    appendBigEndian(header, uint32_t(pixels.height));
    header +=
        {char(8), char(2), char(0), char(0), char(0)}; // 8-bit RGB, deflate, adaptive filters, no interlace
    std::string out = "\x89PNG\r\n\x1a\n";
    appendChunk(out, "IHDR", header);
    appendChunk(out, "IDAT", stream);
    appendChunk(out, "IEND", {});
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
