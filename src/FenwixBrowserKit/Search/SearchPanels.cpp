#include "FenwixBrowserKit/Search/SearchPanels.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "Platform/Base64.h"

namespace Fenwix {

namespace {

std::string escaped(std::string_view text) {
    gchar* e = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(e);
    g_free(e);
    return out;
}

} // namespace

// ---- Search panel ---------------------------------------------------------

std::string_view rawValue(SearchSection section) {
    switch (section) {
    case SearchSection::search:
        return "Search";
    case SearchSection::answers:
        return "AI & Answers";
    case SearchSection::previews:
        return "Link Previews";
    }
    return "Search";
}

std::optional<SearchSection> searchSectionFromRaw(std::string_view text) {
    for (SearchSection section : searchSections) {
        if (rawValue(section) == text)
            return section;
    }
    return std::nullopt;
}

CheckStatusLook checkStatusLook(SearchReport::Check::Status status) {
    using Status = SearchReport::Check::Status;
    switch (status) {
    case Status::good:
        return {"checkmark.circle.fill", "success"};
    case Status::warning:
        return {"exclamationmark.triangle.fill", "warning"};
    case Status::problem:
        return {"xmark.octagon.fill", "error"};
    case Status::info:
        return {"info.circle", "dim-label"};
    }
    return {"info.circle", "dim-label"};
}

SearchPanelModel::SearchPanelModel(Make make) : m_make(std::move(make)) {}

SearchPanelModel::~SearchPanelModel() = default;

void SearchPanelModel::shown(std::optional<std::string> url) {
    m_shown = true;
    m_key = std::move(url);
    run();
}

void SearchPanelModel::hidden() {
    m_shown = false;
    // A build still under way belongs to a showing that ended.
    ++m_generation;
}

void SearchPanelModel::addressChanged(std::optional<std::string> url) {
    if (!m_shown || url == m_key)
        return;
    m_key = std::move(url);
    run();
}

void SearchPanelModel::setSection(SearchSection section) {
    if (section == m_section)
        return;
    m_section = section;
    changed();
}

void SearchPanelModel::run() {
    m_report.reset();
    m_problem.reset();
    ++m_runs;
    const uint64_t generation = ++m_generation;
    changed();
    Platform::spawn(runTask(m_lifetime.watch(), this, generation));
}

Platform::Task<void> SearchPanelModel::runTask(std::weak_ptr<char> alive, SearchPanelModel* self,
                                               uint64_t generation) {
    auto result = co_await self->m_make();
    if (alive.expired() || self->m_generation != generation)
        co_return;
    if (result)
        self->m_report = std::move(*result);
    else
        self->m_problem = result.error().message;
    self->changed();
}

void SearchPanelModel::changed() {
    if (onChange)
        onChange();
}

// ---- Spider mark ----------------------------------------------------------

SpiderGeometry spiderGeometry(double width, double height) {
    const double s = std::min(width, height);
    const double cx = width / 2;
    const double cy = height / 2;
    // Knee and foot of the left legs, top to bottom, as fractions of s from the centre.
    static constexpr double left[4][4] = {
        {-0.26, -0.26, -0.36, -0.46},
        {-0.32, -0.08, -0.46, -0.20},
        {-0.32, 0.10, -0.46, 0.24},
        {-0.24, 0.26, -0.32, 0.46},
    };
    SpiderGeometry g;
    g.lineWidth = 0.065 * s;
    g.hub = {cx, cy + 0.02 * s};
    for (int i = 0; i < 4; ++i) {
        g.legs[i] = {{cx + left[i][0] * s, cy + left[i][1] * s}, {cx + left[i][2] * s, cy + left[i][3] * s}};
        g.legs[i + 4] = {{cx - left[i][0] * s, cy + left[i][1] * s},
                         {cx - left[i][2] * s, cy + left[i][3] * s}};
    }
    g.body = {cx - 0.13 * s, cy - 0.02 * s, 0.26 * s, 0.32 * s};
    g.head = {cx - 0.09 * s, cy - 0.20 * s, 0.18 * s, 0.18 * s};
    return g;
}

// ---- Link previews --------------------------------------------------------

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

// ---- Sites panel ----------------------------------------------------------

SitesPanelModel::SitesPanelModel(std::string displayName, std::string tld, List list, Open open,
                                 std::function<void()> dismiss)
    : m_displayName(std::move(displayName)), m_tld(std::move(tld)), m_list(std::move(list)),
      m_open(std::move(open)), m_dismiss(std::move(dismiss)) {}

SitesPanelModel::~SitesPanelModel() = default;

void SitesPanelModel::load() {
    m_loading = true;
    const uint64_t generation = ++m_generation;
    changed();
    Platform::spawn(loadTask(m_lifetime.watch(), this, generation));
}

Platform::Task<void> SitesPanelModel::loadTask(std::weak_ptr<char> alive, SitesPanelModel* self,
                                               uint64_t generation) {
    auto result = co_await self->m_list();
    if (alive.expired() || self->m_generation != generation)
        co_return;
    if (result) {
        self->m_sites = std::move(*result);
        self->m_problem.reset();
    } else {
        self->m_problem = "Couldn't list " + self->m_displayName + "'s sites: " + result.error().message;
    }
    self->m_loading = false;
    self->changed();
}

void SitesPanelModel::setQuery(std::string query) {
    if (query == m_query)
        return;
    m_query = std::move(query);
    changed();
}

std::vector<FenwixSite> SitesPanelModel::shownSites() const {
    std::vector<FenwixSite> shown;
    for (const auto& site : m_sites) {
        if (site.matches(m_query))
            shown.push_back(site);
    }
    return shown;
}

std::optional<std::string> SitesPanelModel::messageMarkup() const {
    if (m_problem)
        return escaped(*m_problem);
    if (!m_loading && m_sites.empty())
        return escaped(m_displayName) +
               " has no sites yet. Link one with <tt>fenwix link</tt> in its folder.";
    return std::nullopt;
}

void SitesPanelModel::openSite(const FenwixSite& site) {
    auto url = address(site);
    if (!url)
        return;
    if (m_open)
        m_open(*url);
    if (m_dismiss)
        m_dismiss();
}

void SitesPanelModel::openOnlyMatch() {
    auto shown = shownSites();
    if (shown.size() == 1)
        openSite(shown.front());
}

std::string SitesPanelModel::host(const FenwixSite& site) const {
    return site.name + "." + (site.tld ? *site.tld : m_tld);
}

std::optional<std::string> SitesPanelModel::detail(const FenwixSite& site) {
    std::vector<std::string> parts;
    if (site.phpVersion)
        parts.push_back("PHP " + *site.phpVersion);
    if (site.type && *site.type == "parked")
        parts.push_back("parked");
    if (auto folder = site.folderName(); folder && *folder != site.name)
        parts.push_back(*folder);
    if (parts.empty())
        return std::nullopt;
    std::string text = parts.front();
    for (size_t i = 1; i < parts.size(); ++i)
        text += " \u00B7 " + parts[i];
    return text;
}

void SitesPanelModel::changed() {
    if (onChange)
        onChange();
}

} // namespace Fenwix
