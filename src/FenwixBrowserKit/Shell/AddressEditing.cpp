#include "FenwixBrowserKit/Shell/AddressEditing.h"

#include <algorithm>

namespace Fenwix {

namespace {

bool hasScheme(const std::string& url, std::string_view scheme) {
    if (url.size() <= scheme.size() || url[scheme.size()] != ':')
        return false;
    return std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

} // namespace

AddressEditing::AddressEditing(BrowserPage& page, AddressSuggestions* suggestions, Platform::Clock& clock)
    : m_page(page), m_suggestions(suggestions), m_clock(clock) {
    m_pageConnection = page.signalChanged().connect(sigc::mem_fun(*this, &AddressEditing::pageChanged));
    if (suggestions) {
        // The open list is computed afresh from every store it reads: it
        // follows them while it shows.
        auto storeChanged = [this] {
            if (m_showing)
                changed();
        };
        for (auto* signal : {&suggestions->signalSitesChanged(), &suggestions->signalHistoryChanged(),
                             &suggestions->signalLogChanged(), &suggestions->signalNeighboursChanged()})
            m_storeConnections.push_back(signal->connect(storeChanged));
    }
}

AddressEditing::~AddressEditing() {
    m_pageConnection.disconnect();
    for (auto& connection : m_storeConnections)
        connection.disconnect();
}

std::optional<int64_t> AddressEditing::highlighted() const {
    if (!m_highlighted)
        return std::nullopt;
    const auto rows = visibleSuggestions();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].id() == *m_highlighted)
            return static_cast<int64_t>(i);
    return std::nullopt;
}

std::string AddressEditing::pageAddress() const {
    return m_page.url().value_or("");
}

std::string AddressEditing::placeholder() const {
    return "Site or URL (app \u2192 app." + m_page.tld() + ")";
}

std::vector<AddressEditing::Suggestion> AddressEditing::visibleSuggestions() const {
    if (!m_showing || !m_suggestions || m_address == pageAddress())
        return {};
    return m_suggestions->suggestions(m_address, MaxSuggestions);
}

void AddressEditing::appeared() {
    // Text the person typed and did not take waits for them when the tab
    // comes back to the front.
    if (!m_typed)
        m_address = pageAddress();
    m_showing = false;
    changed();
}

void AddressEditing::pageChanged(PageField property) {
    if (property == PageField::Tld) {
        changed();
        return;
    }
    if (property != PageField::Url)
        return;
    // A navigation never overwrites what the user is typing, but it closes the list.
    if (!m_editing) {
        m_address = pageAddress();
        m_typed = false;
    }
    m_showing = false;
    changed();
}

void AddressEditing::setAddress(std::string text) {
    if (text == m_address)
        return;
    m_address = std::move(text);
    m_typed = m_address != pageAddress();
    if (m_typed) {
        if (!m_showing && m_suggestions)
            Platform::spawn(m_suggestions->loadSites());
        m_showing = true;
        m_highlighted.reset();
    }
    changed();
}

void AddressEditing::setEditing(bool editing) {
    if (editing == m_editing)
        return;
    m_editing = editing;
    if (!editing)
        closeLater();
    changed();
}

void AddressEditing::closeLater() {
    // Each end of editing waits on its own; a quick return to the field keeps the list.
    [](AddressEditing* self, std::weak_ptr<char> alive, Platform::Clock& clock) -> Platform::Task<void> {
        co_await clock.sleep(CloseDelay, std::nullopt);
        if (alive.expired() || self->m_editing || !self->m_showing)
            co_return;
        self->m_showing = false;
        self->changed();
    }(this, m_lifetime.watch(), m_clock)
                                                                                       .spawn();
}

void AddressEditing::requestFocus(std::string typedAhead) {
    m_focusSelectsAll = typedAhead.empty();
    if (!typedAhead.empty())
        setAddress(std::move(typedAhead));
    ++m_focusRequest;
    changed();
}

bool AddressEditing::moveHighlight(int step) {
    const auto rows = visibleSuggestions();
    const auto count = static_cast<int64_t>(rows.size());
    if (count == 0)
        return false;
    int64_t next = 0;
    if (auto current = highlighted())
        next = ((*current + step) % count + count) % count;
    else
        next = step < 1 ? count - 1 : 0;
    m_highlighted = rows[static_cast<size_t>(next)].id();
    changed();
    return true;
}

void AddressEditing::submit() {
    // What the list shows now, as the person sees it highlighted.
    const auto rows = visibleSuggestions();
    if (auto row = highlighted(); row && *row < static_cast<int64_t>(rows.size()))
        accept(rows[static_cast<size_t>(*row)]);
    else
        m_page.open(m_address);
    endEditing();
    m_showing = false;
    changed();
}

void AddressEditing::accept(const Suggestion& suggestion) {
    m_showing = false;
    endEditing();
    changed();
    if (!m_suggestions)
        return;
    m_suggestions->open(suggestion, [&](const std::string& url) {
        if (mayLoad(suggestion))
            m_page.load(url);
    });
}

bool AddressEditing::closeSuggestions() {
    if (visibleSuggestions().empty())
        return false;
    m_showing = false;
    changed();
    return true;
}

bool AddressEditing::revert() {
    if (m_address == pageAddress())
        return false;
    m_address = pageAddress();
    m_typed = false;
    m_showing = false;
    m_highlighted.reset();
    changed();
    return true;
}

void AddressEditing::endEditing() {
    m_typed = false;
    setEditing(false);
    if (endEditingInWindow)
        endEditingInWindow();
}

bool AddressEditing::mayLoad(const Suggestion& suggestion) {
    if (suggestion.kind == Suggestion::Kind::Site)
        return hasScheme(suggestion.url, "http") || hasScheme(suggestion.url, "https");
    return !hasScheme(suggestion.url, "javascript");
}

} // namespace Fenwix
