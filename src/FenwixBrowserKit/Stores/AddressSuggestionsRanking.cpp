// The address field's ranked suggestions and the dev-site list they draw on.

#include <algorithm>
#include <set>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "FenwixBrowserKit/Stores/Favorites.h"
#include "FenwixBrowserKit/Stores/OpenTabs.h"
#include "FenwixBrowserKit/Stores/StoreText.h"
#include "Platform/MainContext.h"
#include "Platform/Unicode.h"

namespace Fenwix {

using namespace std::chrono_literals;
using Suggestion = AddressSuggestions::Suggestion;

namespace {

// The dev-site list is asked for at most this often.
constexpr auto SitesRefreshInterval = 60s;

constexpr int FavoriteSource = -1;
constexpr int SiteSource = 0;
constexpr int TabSource = 1;
constexpr int HistorySource = 2;

// Lower-cased and composed, so that texts typed and stored in different
// Unicode forms compare as the same characters.
std::string folded(std::string_view text) {
    return Platform::Unicode::nfc(Platform::Unicode::lowercased(text));
}

} // namespace

const char* AddressSuggestions::kindName(Suggestion::Kind kind) {
    switch (kind) {
    case Suggestion::Kind::Favorite:
        return "favorite";
    case Suggestion::Kind::Site:
        return "site";
    case Suggestion::Kind::Tab:
        return "tab";
    case Suggestion::Kind::History:
        return "history";
    }
    return "history";
}

std::string Suggestion::id() const {
    return std::string(kindName(kind)) + "-" + tabID.value_or("") + "-" + url;
}

std::string AddressSuggestions::urlKey(std::string_view url) {
    std::string key = Platform::Unicode::lowercased(url);
    if (auto separator = key.find("://"); separator != std::string::npos)
        key.erase(0, separator + 3);
    if (key.starts_with("www."))
        key.erase(0, 4);
    if (key.ends_with('/'))
        key.pop_back();
    return key;
}

bool AddressSuggestions::visitOrder(const Visit& a, const Visit& b) {
    if (a.count != b.count)
        return a.count > b.count;
    return a.last > b.last;
}

bool AddressSuggestions::rankedSuggestionOrder(const Ranked& a, const Ranked& b) {
    if (a.grade != b.grade)
        return a.grade < b.grade;
    if (a.source != b.source)
        return a.source < b.source;
    return a.keyLength < b.keyLength;
}

std::optional<AddressSuggestions::Ranked> AddressSuggestions::match(const Suggestion& candidate,
                                                                    std::string_view query, int source) {
    std::string q = Platform::Unicode::nfc(query);
    std::string key = Platform::Unicode::nfc(urlKey(candidate.url));
    std::string full = folded(candidate.url);
    std::string title = folded(candidate.title);

    int grade;
    if (StoreText::hasCharacterPrefix(key, q) || StoreText::hasCharacterPrefix(full, q))
        grade = 0;
    else if (!title.empty() && StoreText::hasCharacterPrefix(title, q))
        grade = 1;
    else if (key.find(q) != std::string::npos || (!title.empty() && title.find(q) != std::string::npos))
        grade = 2;
    else
        return std::nullopt;
    return Ranked{candidate, grade, source, static_cast<int>(StoreText::characterCount(key))};
}

std::vector<Suggestion> AddressSuggestions::suggestions(std::string_view typed, size_t limit) const {
    Platform::assertMainThread("AddressSuggestions");
    std::string query = folded(StoreText::trimmedHorizontalSpace(typed));
    if (query.empty() || limit == 0)
        return {};

    std::vector<Ranked> ranked;
    auto consider = [&](Suggestion candidate, int source) {
        if (auto result = match(candidate, query, source))
            ranked.push_back(std::move(*result));
    };

    if (m_favorites) {
        for (const auto& link : m_favorites->allLinks()) {
            if (link.url)
                consider(Suggestion{Suggestion::Kind::Favorite, link.title, *link.url, std::nullopt},
                         FavoriteSource);
        }
    }
    for (const auto& site : m_sites) {
        if (auto url = site.url(m_tld))
            consider(Suggestion{Suggestion::Kind::Site, site.name, std::move(*url), std::nullopt},
                     SiteSource);
    }
    if (m_browser) {
        auto active = m_browser->activeID();
        for (const auto& tab : m_browser->openTabs()) {
            // A private tab's address must not surface in another tab's address field.
            if (tab.tabID == active || !tab.url || tab.isPrivate)
                continue;
            std::string title = tab.title;
            if (title.empty())
                title = StoreText::urlHost(*tab.url).value_or(*tab.url);
            consider(Suggestion{Suggestion::Kind::Tab, std::move(title), *tab.url, tab.tabID}, TabSource);
        }
    }
    std::vector<Visit> visits = m_history;
    std::stable_sort(visits.begin(), visits.end(), visitOrder);
    for (const auto& visit : visits)
        consider(Suggestion{Suggestion::Kind::History, visit.title, visit.url, std::nullopt}, HistorySource);

    std::stable_sort(ranked.begin(), ranked.end(), rankedSuggestionOrder);

    std::vector<Suggestion> result;
    std::set<std::string> seen;
    for (auto& candidate : ranked) {
        if (result.size() == limit)
            break;
        auto text = Platform::Unicode::nfc(urlKey(candidate.suggestion.url)) +
                    candidate.suggestion.tabID.value_or("");
        if (seen.insert(std::move(text)).second)
            result.push_back(std::move(candidate.suggestion));
    }
    return result;
}

namespace {

using Sites = std::vector<FenwixSite>;

Platform::Task<void> answer(Platform::Task<Platform::Result<Sites>> call, Platform::Completion<Sites> done) {
    auto result = co_await std::move(call);
    if (result)
        done.resolve(std::move(result).value());
    else
        done.fail(result.takeError());
}

// The link's answer, or a cancellation as soon as `cancel` fires. The link's
// own call runs to its end either way; only its answer goes unheard.
Platform::Task<Platform::Result<Sites>> unlessCancelled(Platform::Task<Platform::Result<Sites>> call,
                                                        Platform::CancellationToken cancel) {
    Platform::Completion<Sites> done;
    Platform::spawn(answer(std::move(call), done));
    // Settled through a copy, so that a cancellation after the answer changes nothing.
    const gulong handler =
        g_cancellable_connect(cancel.cancellable(), G_CALLBACK(+[](GCancellable*, gpointer data) {
                                  static_cast<Platform::Completion<Sites>*>(data)->fail(
                                      Platform::errorOf(Platform::CancelError::Cancelled));
                              }),
                              new Platform::Completion<Sites>(done),
                              [](gpointer data) { delete static_cast<Platform::Completion<Sites>*>(data); });
    auto result = co_await done.wait();
    g_cancellable_disconnect(cancel.cancellable(), handler);
    co_return result;
}

} // namespace

Platform::Task<void> AddressSuggestions::loadSites(std::optional<Platform::CancellationToken> cancel) {
    Platform::assertMainThread("AddressSuggestions");
    if (!m_link || (cancel && cancel->isCancelled()))
        co_return;
    auto now = m_clock.date();
    // A stamp in the future counts as fresh.
    if (m_sitesLoaded && now - *m_sitesLoaded < SitesRefreshInterval)
        co_return;
    // Stamped before asking, so that a second call while this one waits asks nothing.
    const auto before = m_sitesLoaded;
    m_sitesLoaded = now;
    auto alive = m_lifetime.watch();
    Platform::Result<Sites> loaded = Platform::errorOf(Platform::CancelError::Cancelled);
    if (cancel)
        loaded = co_await unlessCancelled(m_link->sites(), *cancel);
    else
        loaded = co_await m_link->sites();
    if (alive.expired())
        co_return;
    if (cancel && cancel->isCancelled()) {
        // Nothing was loaded: the stamp goes back, so that the next call asks.
        if (m_sitesLoaded == now)
            m_sitesLoaded = before;
        co_return;
    }
    // A failure keeps the old list and, through the stamp, waits a minute before asking again.
    if (loaded)
        setSites(std::move(loaded).value());
}

void AddressSuggestions::open(const Suggestion& suggestion, const PageLoad& load) const {
    Platform::assertMainThread("AddressSuggestions");
    if (suggestion.tabID && m_browser && m_browser->hasTab(*suggestion.tabID)) {
        m_browser->select(*suggestion.tabID);
        return;
    }
    load(suggestion.url);
}

} // namespace Fenwix
