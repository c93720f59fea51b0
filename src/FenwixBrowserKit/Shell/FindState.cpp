#include "FenwixBrowserKit/Shell/FindState.h"

namespace Fenwix {

FindState::FindState(Find find, std::function<void()> clearFind)
    : m_find(std::move(find)), m_clearFind(std::move(clearFind)) {}

void FindState::show() {
    if (!m_find)
        return;
    m_shown = true;
    ++m_focusRequest;
    m_changed.emit();
}

void FindState::close() {
    m_shown = false;
    m_query.clear();
    m_missed = false;
    if (m_clearFind)
        m_clearFind();
    m_changed.emit();
}

void FindState::setQuery(std::string query) {
    if (query == m_query)
        return;
    m_query = std::move(query);
    m_changed.emit();
    runFind(false);
}

void FindState::runFind(bool backwards) {
    if (!m_find || m_query.empty())
        return;
    [](FindState* self, std::weak_ptr<char> alive, Platform::Task<bool> search) -> Platform::Task<void> {
        const bool found = co_await std::move(search);
        if (alive.expired())
            co_return;
        self->m_missed = !found;
        self->m_changed.emit();
    }(this, m_lifetime.watch(), m_find(m_query, backwards))
                                                                                       .spawn();
}

} // namespace Fenwix
