// The emulated device, page size and colour scheme of a page, its blocked
// URL patterns and its panels' flags.
#include "FenwixBrowserKit/Page/PageTools.h"

#include <algorithm>
#include <cmath>

#include <glib.h>

#include "FenwixBrowserKit/Page/PageSizeLimits.h"
#include "TrellikProtocol/DevicePreset.h"

namespace Fenwix {

namespace {

constexpr double MinWidth = PageSizeLimits::MinWidth, MaxWidth = PageSizeLimits::MaxWidth;
constexpr double MinHeight = PageSizeLimits::MinHeight, MaxHeight = PageSizeLimits::MaxHeight;
constexpr const char* Desktop = "desktop";

// Blanks around a typed pattern: tabs and spaces of every kind (a pasted
// pattern often ends in a no-break space), but never line breaks.
bool isBlank(gunichar c) {
    return c == '\t' || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR;
}

std::string withoutBlanksAround(const std::string& text) {
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
        size_t start = text.find_first_not_of(" \t");
        return start == std::string::npos ? std::string()
                                          : text.substr(start, text.find_last_not_of(" \t") - start + 1);
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && isBlank(g_utf8_get_char(begin)))
        begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* previous = g_utf8_find_prev_char(begin, end);
        if (!previous || !isBlank(g_utf8_get_char(previous)))
            break;
        end = previous;
    }
    return std::string(begin, end);
}

} // namespace

Platform::Task<Platform::Result<void>> PageTools::setDevice(std::string name) {
    auto alive = m_lifetime.watch();
    Trellik::JSONValue::Object params;
    params.emplace(std::string("preset"), Trellik::JSONValue(name));
    auto result = co_await m_client.execute(std::string("set_device"), std::move(params));
    if (!result.ok())
        co_return result.takeError();
    if (alive.expired())
        co_return Platform::Result<void>();
    auto preset = Trellik::DevicePreset::named(name);
    assign(m_device, preset ? preset->id : name, PageField::Device);
    if (m_device == Desktop)
        assign(m_pageSize, std::optional<PageSize>(), PageField::PageSize);
    co_return Platform::Result<void>();
}

void PageTools::setPageSize(double width, double height) {
    // std::round goes halves away from zero.
    PageSize size{std::clamp(std::round(width), MinWidth, MaxWidth),
                  std::clamp(std::round(height), MinHeight, MaxHeight)};
    if (m_pageSize == size)
        return;
    assign(m_pageSize, std::optional<PageSize>(size), PageField::PageSize);
    assign(m_device, std::string("custom"), PageField::Device);
}

std::optional<Trellik::Viewport> PageTools::emulateViewport(int64_t width, int64_t height) {
    auto desktop = Trellik::DevicePreset::named(Desktop);
    if (desktop && desktop->width == width && desktop->height == height) {
        assign(m_pageSize, std::optional<PageSize>(), PageField::PageSize);
        assign(m_device, std::string(Desktop), PageField::Device);
        return std::nullopt;
    }
    // Held within what a page can be emulated at, as a drag is: the answer says what the page got.
    const PageSize size{std::clamp(double(width), MinWidth, MaxWidth),
                        std::clamp(double(height), MinHeight, MaxHeight)};
    assign(m_pageSize, std::optional<PageSize>(size), PageField::PageSize);
    for (const auto& preset : Trellik::DevicePreset::all())
        if (preset.width == size.width && preset.height == size.height) {
            assign(m_device, preset.id, PageField::Device);
            break;
        }
    return Trellik::Viewport{int64_t(size.width), int64_t(size.height)};
}

void PageTools::applyColorScheme(const std::string& scheme) {
    std::string accepted = scheme == "dark" || scheme == "light" ? scheme : std::string();
    assign(m_colorScheme, accepted, PageField::ColorScheme);
    // WebKitGTK gives a view no appearance of its own (its pages follow the
    // display's dark-theme preference): the client emulates the scheme in
    // the page's media queries instead.
    m_client.emulateColorScheme(accepted);
}

Platform::Task<Platform::Result<void>> PageTools::blockURLs(std::vector<std::string> patterns) {
    std::vector<std::string> kept;
    Trellik::JSONValue::Array list;
    for (const auto& pattern : patterns) {
        std::string trimmed = withoutBlanksAround(pattern);
        if (trimmed.empty())
            continue;
        kept.push_back(trimmed);
        list.emplace_back(std::move(trimmed));
    }
    auto alive = m_lifetime.watch();
    // The client installs the list of the call that began last, and answers an
    // earlier call that ends later with success without installing its list:
    // only the apply that began last may say what is in force.
    const uint64_t apply = ++m_blockApplies;
    Trellik::JSONValue::Object params;
    params.emplace(std::string("patterns"), Trellik::JSONValue(std::move(list)));
    auto result = co_await m_client.execute(std::string("block_urls"), std::move(params));
    if (!result.ok())
        co_return result.takeError();
    if (!alive.expired() && apply == m_blockApplies)
        assign(m_blockedPatterns, std::move(kept), PageField::BlockedPatterns);
    co_return Platform::Result<void>();
}

} // namespace Fenwix
