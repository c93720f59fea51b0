// "block_urls": wildcard patterns compiled into one WebKit content filter.
#include "TrellikClient/TrellikClient.h"

#include <webkit/webkit.h>

#include "Platform/Json.h"
#include "TrellikClient/ContentFilters.h"

namespace Trellik {

namespace {

constexpr const char* FilterIdentifier = "trellik-block";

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

    auto compiled = co_await ContentFilters::compile(FilterIdentifier, std::move(*text));
    // The rules in force stay: a list that does not compile blocks nothing new and lifts nothing.
    CO_TRY(compiled);
    if (alive.expired() || call != m_blockCalls)
        co_return Platform::Result<void>{};
    if (m_blockList)
        webkit_user_content_manager_remove_filter(manager.get(), m_blockList.get());
    webkit_user_content_manager_add_filter(manager.get(), compiled->get());
    m_blockList = std::move(*compiled);
    co_return Platform::Result<void>{};
}

} // namespace Trellik
