#include "FenwixBrowserKit/Search/SitesPanelModel.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "Platform/GLibPtr.h"

namespace Fenwix {

namespace {

std::string escaped(std::string_view text) {
    const Platform::GOwnedString e(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
    return e.get();
}

} // namespace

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
