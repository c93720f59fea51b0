#include "FenwixBrowserKit/Remote/RemoteFrame.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace Fenwix {
namespace {

// libjpeg's own error handler ends the process; this one jumps back to the
// decoder, which gives up on the image.
struct Failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void failDecoding(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

} // namespace

std::optional<RemoteFrame::Size> RemoteFrame::headerSize(std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return std::nullopt;
    jpeg_decompress_struct info{};
    Failure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failDecoding;
    failure.manager.output_message = ignoreMessage;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // The markers up to the first scan only: no pixel is decoded, nothing
    // the size of the image is allocated. A JPEG's sides fit 16 bits.
    std::optional<Size> size;
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK)
        size = Size{static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
    jpeg_destroy_decompress(&info);
    return size;
}

std::optional<RemoteFrame> RemoteFrame::decodeJPEG(std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return std::nullopt;
    jpeg_decompress_struct info{};
    Failure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failDecoding;
    failure.manager.output_message = ignoreMessage;
    // Declared before the jump target so that a failure finds what was
    // allocated; only plain data changes between setjmp and longjmp.
    auto* pixels = new std::vector<uint8_t>();
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        delete pixels;
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        !withinBudget({static_cast<int>(info.image_width), static_cast<int>(info.image_height)})) {
        jpeg_destroy_decompress(&info);
        delete pixels;
        return std::nullopt;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const size_t stride = size_t(info.output_width) * 3;
    pixels->resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels->data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // A file cut short is padded by libjpeg with a warning; the picture is
    // then partly grey, so it counts as bytes that do not decode.
    const bool truncated = failure.manager.num_warnings > 0;
    jpeg_finish_decompress(&info);
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    jpeg_destroy_decompress(&info);
    std::shared_ptr<const std::vector<uint8_t>> shared(pixels);
    if (truncated)
        return std::nullopt;
    return RemoteFrame(width, height, std::move(shared));
}

} // namespace Fenwix
