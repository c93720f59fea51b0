// Reading a memory texture's pixels where GDK keeps them. GTK 4.8 has no
// public way to reach them (gdk_texture_download converts every pixel
// through floats even when the formats match), so the fields are located
// once, by making textures whose values are known and finding those values
// in the instance. A texture whose fields cannot be found, or do not agree
// with its public size, is downloaded the slow way.
#include "TrellikClient/TexturePixels.h"

#include <cstring>
#include <mutex>
#include <optional>

namespace Trellik {

namespace {

struct MemoryTextureLayout {
    size_t bytes = 0;
    size_t stride = 0;
    size_t format = 0;
};

template <typename Value> std::optional<Value> fieldAt(GdkTexture* texture, size_t offset) {
    Value value;
    std::memcpy(&value, reinterpret_cast<const char*>(texture) + offset, sizeof value);
    return value;
}

// The one offset, aligned for `Value`, where `first` holds `a` and `second`
// holds `b`; absent when none or several do.
template <typename Value>
std::optional<size_t> uniqueOffset(GdkTexture* first, GdkTexture* second, size_t size, Value a, Value b) {
    std::optional<size_t> found;
    for (size_t offset = sizeof(GObject); offset + sizeof(Value) <= size; offset += alignof(Value)) {
        if (*fieldAt<Value>(first, offset) != a || *fieldAt<Value>(second, offset) != b)
            continue;
        if (found)
            return std::nullopt;
        found = offset;
    }
    return found;
}

std::optional<MemoryTextureLayout> probeLayout() {
    GTypeQuery query;
    g_type_query(GDK_TYPE_MEMORY_TEXTURE, &query);
    if (query.instance_size <= sizeof(GObject))
        return std::nullopt;
    // Sizes, strides and formats chosen so that no two of them are equal.
    struct Probe {
        int width;
        int height;
        size_t stride;
        GdkMemoryFormat format;
    };
    const Probe probes[2] = {{5, 3, 1004, GDK_MEMORY_R8G8B8A8_PREMULTIPLIED},
                             {6, 2, 1212, GDK_MEMORY_A8R8G8B8}};
    Platform::GRef<GBytes> bytes[2];
    Platform::GRef<GdkTexture> textures[2];
    for (int i = 0; i < 2; ++i) {
        size_t size = probes[i].stride * size_t(probes[i].height);
        bytes[i] = Platform::adoptGRef(g_bytes_new_take(g_malloc0(size), size));
        textures[i] = Platform::adoptGRef(gdk_memory_texture_new(
            probes[i].width, probes[i].height, probes[i].format, bytes[i].get(), probes[i].stride));
        if (!textures[i])
            return std::nullopt;
    }
    auto* a = textures[0].get();
    auto* b = textures[1].get();
    auto bytesAt = uniqueOffset<GBytes*>(a, b, query.instance_size, bytes[0].get(), bytes[1].get());
    auto strideAt = uniqueOffset<size_t>(a, b, query.instance_size, probes[0].stride, probes[1].stride);
    auto formatAt =
        uniqueOffset<int>(a, b, query.instance_size, int(probes[0].format), int(probes[1].format));
    if (!bytesAt || !strideAt || !formatAt)
        return std::nullopt;
    return MemoryTextureLayout{*bytesAt, *strideAt, *formatAt};
}

const std::optional<MemoryTextureLayout>& memoryTextureLayout() {
    static const std::optional<MemoryTextureLayout> layout = probeLayout();
    return layout;
}

} // namespace

std::optional<ImageEncoder::Pixels> storedPixels(GdkTexture* texture) {
    if (!texture || G_TYPE_FROM_INSTANCE(texture) != GDK_TYPE_MEMORY_TEXTURE)
        return std::nullopt;
    const auto& layout = memoryTextureLayout();
    if (!layout)
        return std::nullopt;
    int width = gdk_texture_get_width(texture);
    int height = gdk_texture_get_height(texture);
    if (width <= 0 || height <= 0)
        return std::nullopt;
    // Both orders have blue, green, red, alpha in memory; the encoders drop
    // the alpha byte, so premultiplied opaque pixels read the same.
    auto format = GdkMemoryFormat(*fieldAt<int>(texture, layout->format));
    if (format != GDK_MEMORY_B8G8R8A8_PREMULTIPLIED && format != GDK_MEMORY_B8G8R8A8)
        return std::nullopt;
    auto* bytes = *fieldAt<GBytes*>(texture, layout->bytes);
    auto stride = *fieldAt<size_t>(texture, layout->stride);
    if (!bytes || stride < size_t(width) * 4)
        return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
    if (!data || size < stride * size_t(height - 1) + size_t(width) * 4)
        return std::nullopt;
    return ImageEncoder::Pixels{data, width, height, stride};
}

} // namespace Trellik
