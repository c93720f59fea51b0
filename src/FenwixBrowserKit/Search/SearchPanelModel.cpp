#include "FenwixBrowserKit/Search/SearchPanelModel.h"

#include <utility>

namespace Fenwix {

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

void SearchPanelModel::shown(std::optional<std::string> url, bool loading) {
    m_shown = true;
    m_key = std::move(url);
    if (loading)
        wait();
    else
        run();
}

void SearchPanelModel::hidden() {
    m_shown = false;
    m_waiting = false;
    // A build still under way belongs to a showing that ended.
    ++m_generation;
}

void SearchPanelModel::pageChanged(std::optional<std::string> url, bool loading) {
    if (!m_shown)
        return;
    if (url != m_key) {
        m_key = std::move(url);
        if (loading)
            wait();
        else
            run();
        return;
    }
    if (m_waiting && !loading)
        run();
}

void SearchPanelModel::wait() {
    m_report.reset();
    m_problem.reset();
    m_waiting = true;
    // What a build reads now is the old document.
    ++m_generation;
    changed();
}

void SearchPanelModel::setSection(SearchSection section) {
    if (section == m_section)
        return;
    m_section = section;
    changed();
}

void SearchPanelModel::run() {
    m_waiting = false;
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

} // namespace Fenwix
