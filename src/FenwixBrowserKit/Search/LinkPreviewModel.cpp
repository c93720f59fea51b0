#include "FenwixBrowserKit/Search/LinkPreviewModel.h"

#include <utility>

#include "Platform/Base64.h"

namespace Fenwix {

XCardForm xCardForm(std::string_view twitterCard) {
    return {twitterCard == "summary_large_image", twitterCard.empty()};
}

std::optional<std::string_view> imageNotice(bool hasImageAddress, bool imageFailed) {
    if (!hasImageAddress)
        return noImageNotice;
    if (imageFailed)
        return imageFailedNotice;
    return std::nullopt;
}

std::vector<TagLine> tagLines(const SearchReport::Tags& tags) {
    std::vector<TagLine> lines;
    lines.reserve(tags.size());
    for (const auto& [name, value] : tags)
        lines.push_back({name + "  ", value});
    return lines;
}

InPageImage readInPageImage(const std::optional<std::string>& scriptText) {
    if (!scriptText)
        return {};
    size_t comma = scriptText->find(',');
    if (comma == std::string::npos)
        return {};
    return {true, Platform::decodeBase64Strict(std::string_view(*scriptText).substr(comma + 1))};
}

LinkPreviewImage::LinkPreviewImage(Sources sources) : m_sources(std::move(sources)) {}

LinkPreviewImage::~LinkPreviewImage() = default;

void LinkPreviewImage::start(std::optional<std::string> imageURL) {
    const uint64_t generation = ++m_generation;
    m_image.reset();
    m_failed = false;
    m_loading = imageURL.has_value();
    if (onChange)
        onChange();
    if (imageURL)
        Platform::spawn(runTask(m_lifetime.watch(), this, generation, std::move(*imageURL)));
}

void LinkPreviewImage::stop() {
    ++m_generation;
    m_loading = false;
}

Platform::Task<void> LinkPreviewImage::runTask(std::weak_ptr<char> alive, LinkPreviewImage* self,
                                               uint64_t generation, std::string url) {
    auto stale = [&] { return alive.expired() || self->m_generation != generation; };
    std::optional<std::string> text;
    if (self->m_sources.inPage)
        text = co_await self->m_sources.inPage(url);
    if (stale())
        co_return;
    InPageImage inPage = readInPageImage(text);
    if (inPage.isDataURL) {
        if (inPage.bytes && inPage.bytes->size() > maxPreviewImageBytes)
            inPage.bytes.reset();
        self->finish(std::move(inPage.bytes));
        co_return;
    }
    std::optional<std::vector<uint8_t>> body;
    ++self->m_directFetches;
    if (self->m_sources.direct)
        body = co_await self->m_sources.direct(url);
    if (stale())
        co_return;
    if (body && body->size() > maxPreviewImageBytes)
        body.reset();
    self->finish(std::move(body));
}

void LinkPreviewImage::finish(std::optional<std::vector<uint8_t>> image) {
    m_loading = false;
    m_failed = !image.has_value();
    m_image = std::move(image);
    if (onChange)
        onChange();
}

} // namespace Fenwix
