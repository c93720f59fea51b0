#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/GLibPtr.h"
#include "Platform/Task.h"
#include "TrellikClient/ImageEncoder.h"

namespace Trellik {

// The pixels of a texture in memory as GDK stores them, when they are
// 32-bit blue, green, red, alpha; absent for any other texture. They live as
// long as the texture.
std::optional<ImageEncoder::Pixels> storedPixels(GdkTexture* texture);

// Runs `work` on a worker thread over the pixels of a snapshot. A texture
// in memory is immutable, and so safe to read from any thread: its pixels
// are read where they are when their order is the encoders', else
// downloaded on the worker. GTK 4.8 downloads by converting every pixel
// through floats, which costs as much as encoding them. Any other kind of
// texture is downloaded on the main thread first.
template <typename Work>
Platform::Task<std::invoke_result_t<Work&, const ImageEncoder::Pixels&>>
withPixels(Platform::GRef<GdkTexture> texture, Work work) {
    if (auto stored = storedPixels(texture.get()))
        co_return co_await Platform::runOnWorker([&work, stored] { return work(*stored); });
    int width = gdk_texture_get_width(texture.get());
    int height = gdk_texture_get_height(texture.get());
    size_t stride = size_t(width > 0 ? width : 0) * 4;
    std::vector<uint8_t> pixels;
    auto download = [&pixels, texture, width, height, stride] {
        if (width <= 0 || height <= 0)
            return;
        pixels.resize(stride * size_t(height));
        gdk_texture_download(texture.get(), pixels.data(), stride);
    };
    bool inMemory = GDK_IS_MEMORY_TEXTURE(texture.get());
    if (!inMemory)
        download();
    co_return co_await Platform::runOnWorker([&pixels, &work, &download, inMemory, width, height, stride] {
        if (inMemory)
            download();
        return work(ImageEncoder::Pixels{pixels.empty() ? nullptr : pixels.data(), width, height, stride});
    });
}

} // namespace Trellik
