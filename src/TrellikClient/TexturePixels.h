#pragma once

#include <gdk/gdk.h>

#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/GLibPtr.h"
#include "Platform/Task.h"
#include "TrellikClient/ImageEncoder.h"

namespace Trellik {

// Runs `work` on a worker thread over the pixels of a snapshot. GTK 4.8
// downloads a texture by converting every pixel through floats, which costs
// as much as encoding it, so a texture in memory (immutable, and so safe to
// read from any thread) is downloaded on the worker too; any other kind is
// downloaded on the main thread first.
template <typename Work>
Platform::Task<std::invoke_result_t<Work&, const ImageEncoder::Pixels&>>
withPixels(Platform::GRef<GdkTexture> texture, Work work) {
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
