// "block_urls": wildcard patterns compiled into one WebKit content filter.
#include "TrellikClient/TrellikClient.h"

#include <webkit/webkit.h>

#include "Platform/Json.h"

namespace Trellik {

namespace {

constexpr const char* FilterIdentifier = "trellik-block";

// The store is one folder shared by every page of the process: its saves are
// made one at a time, so that two pages compiling at once never interleave
// their writes of the one identifier.
struct FilterStore {
    Platform::GRef<WebKitUserContentFilterStore> store;
    bool busy = false;
    std::vector<Platform::Completion<bool>> waiting;
};

FilterStore& filterStore() {
    static FilterStore shared{Platform::adoptGRef(webkit_user_content_filter_store_new(
        (std::string(g_get_user_cache_dir()) + "/Fenwix Browser/content-filters").c_str()))};
    return shared;
}

std::string expression(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        if (c == '*') {
            out += ".*";
            continue;
        }
        if (std::string_view("\\^$.|?+()[]{}").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

Platform::Task<Platform::Result<void>> TrellikClient::blockURLs(std::vector<std::string> patterns) {
    if (!m_webView)
        co_return Platform::Result<void>{};
    auto alive = lifetime();
    // Calls overlap while they wait for the store; the last call to begin
    // decides what stays blocked, whichever compile ends last.
    const uint64_t call = ++m_blockCalls;
    auto manager = Platform::retainGRef(webkit_web_view_get_user_content_manager(m_webView.get()));
    if (patterns.empty()) {
        if (m_blockList)
            webkit_user_content_manager_remove_filter(manager.get(), m_blockList.get());
        m_blockList.reset();
        co_return Platform::Result<void>{};
    }
    Platform::Json::Value rules = Platform::Json::Value::array();
    for (const auto& pattern : patterns)
        rules.push_back(
            {{"trigger", {{"url-filter", expression(pattern)}}}, {"action", {{"type", "block"}}}});
    auto text = Platform::Json::dump(rules);
    CO_TRY(text);

    auto& shared = filterStore();
    while (shared.busy) {
        Platform::Completion<bool> turn;
        auto wait = turn.wait();
        shared.waiting.push_back(std::move(turn));
        co_await wait;
    }
    shared.busy = true;
    auto bytes = Platform::adoptGRef(g_bytes_new(text->data(), text->size()));
    auto store = shared.store;
    auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_user_content_filter_store_save(store.get(), FilterIdentifier, bytes.get(), nullptr, callback,
                                              data);
    });
    Platform::GErrorOut error;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(store.get(), result.get(), error.out());
    shared.busy = false;
    if (!shared.waiting.empty()) {
        auto next = std::move(shared.waiting.front());
        shared.waiting.erase(shared.waiting.begin());
        next.resolve(true);
    }
    // The rules in force stay: a list that does not compile blocks nothing new and lifts nothing.
    if (!filter)
        co_return error.toError();
    std::shared_ptr<WebKitUserContentFilter> compiled(filter, webkit_user_content_filter_unref);
    if (alive.expired() || call != m_blockCalls)
        co_return Platform::Result<void>{};
    if (m_blockList)
        webkit_user_content_manager_remove_filter(manager.get(), m_blockList.get());
    webkit_user_content_manager_add_filter(manager.get(), compiled.get());
    m_blockList = std::move(compiled);
    co_return Platform::Result<void>{};
}

} // namespace Trellik
