#include "FenwixBrowserKit/DevTools/CookieAnswers.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <vector>

#include "FenwixBrowserKit/DevTools/DevToolsCookies.h"

namespace Fenwix::CookieAnswers {

using nlohmann::json;

namespace {

const std::string_view CookieMethods[] = {
    "Network.getCookies",    "Network.getAllCookies",       "Storage.getCookies",   "Network.setCookie",
    "Network.deleteCookies", "Network.clearBrowserCookies", "Storage.clearCookies",
};

WebKitCookieManager* cookieManagerOf(WebKitWebView* view) {
    WebKitNetworkSession* session = view ? webkit_web_view_get_network_session(view) : nullptr;
    return session ? webkit_network_session_get_cookie_manager(session) : nullptr;
}

struct CookieList {
    GList* list = nullptr;
    ~CookieList() { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }
};

} // namespace

bool isCookieMethod(std::string_view method) {
    for (auto name : CookieMethods)
        if (method == name)
            return true;
    return false;
}

bool hasStore(WebKitWebView* page) {
    return cookieManagerOf(page) != nullptr;
}

Platform::Task<std::optional<json>> answer(Platform::GRef<WebKitWebView> page, std::string method,
                                           json params) {
    auto* view = page.get();
    WebKitCookieManager* manager = cookieManagerOf(view);
    if (!manager)
        co_return std::nullopt;
    auto keep = Platform::retainGRef(manager);
    const char* uri = webkit_web_view_get_uri(view);
    std::optional<std::string> pageURL = uri && *uri ? std::optional<std::string>(uri) : std::nullopt;
    std::string host = DevToolsCookies::hostOf(pageURL);

    auto listed = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_cookie_manager_get_all_cookies(keep.get(), nullptr, callback, data);
    });
    CookieList all{webkit_cookie_manager_get_all_cookies_finish(keep.get(), listed.get(), nullptr)};
    std::vector<SoupCookie*> site;
    for (GList* item = all.list; item; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        if (DevToolsCookies::domainMatches(cookie, host, true))
            site.push_back(cookie);
    }

    auto remove = [&](SoupCookie* cookie) {
        return Platform::gioAsync([&keep, cookie](GAsyncReadyCallback callback, gpointer data) {
            webkit_cookie_manager_delete_cookie(keep.get(), cookie, nullptr, callback, data);
        });
    };

    json result = json::object();
    if (method == "Network.getCookies") {
        std::vector<std::string> urls;
        auto given = params.find("urls");
        bool listOfTexts =
            given != params.end() && given->is_array() &&
            std::all_of(given->begin(), given->end(), [](const json& v) { return v.is_string(); });
        if (listOfTexts) {
            for (const auto& text : *given) {
                std::string candidate = text.get<std::string>();
                if (g_uri_is_valid(candidate.c_str(), G_URI_FLAGS_ENCODED, nullptr))
                    urls.push_back(candidate);
            }
        } else if (pageURL) {
            urls.push_back(*pageURL);
        }
        json cookies = json::array();
        for (auto* cookie : site)
            if (std::any_of(urls.begin(), urls.end(),
                            [&](const std::string& url) { return DevToolsCookies::appliesTo(cookie, url); }))
                cookies.push_back(DevToolsCookies::protocolCookie(cookie));
        result = {{"cookies", cookies}};
    } else if (method == "Network.getAllCookies" || method == "Storage.getCookies") {
        json cookies = json::array();
        for (auto* cookie : site)
            cookies.push_back(DevToolsCookies::protocolCookie(cookie));
        result = {{"cookies", cookies}};
    } else if (method == "Network.setCookie") {
        auto cookie = host.empty() ? nullptr : DevToolsCookies::makeCookie(params, pageURL);
        if (!cookie || !DevToolsCookies::maySet(cookie.get(), host)) {
            result = {{"success", false}};
        } else {
            auto added = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
                webkit_cookie_manager_add_cookie(keep.get(), cookie.get(), nullptr, callback, data);
            });
            bool ok = webkit_cookie_manager_add_cookie_finish(keep.get(), added.get(), nullptr);
            result = {{"success", ok}};
        }
    } else if (method == "Network.deleteCookies") {
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = params.find(key);
            return it != params.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>())
                                                         : std::nullopt;
        };
        std::string name = text("name").value_or("");
        std::optional<std::string> url = text("url");
        if (url && !g_uri_is_valid(url->c_str(), G_URI_FLAGS_ENCODED, nullptr))
            url.reset();
        std::optional<std::string> domain = text("domain"), path = text("path");
        for (auto* cookie : site) {
            if (!DevToolsCookies::domainMatches(cookie, host, false) ||
                name != soup_cookie_get_name(cookie) ||
                (domain && *domain != soup_cookie_get_domain(cookie)) ||
                (path && *path != soup_cookie_get_path(cookie)) ||
                (url && !DevToolsCookies::appliesTo(cookie, *url)))
                continue;
            auto done = co_await remove(cookie);
            webkit_cookie_manager_delete_cookie_finish(keep.get(), done.get(), nullptr);
        }
    } else {
        for (auto* cookie : site) {
            if (!DevToolsCookies::domainMatches(cookie, host, false))
                continue;
            auto done = co_await remove(cookie);
            webkit_cookie_manager_delete_cookie_finish(keep.get(), done.get(), nullptr);
        }
    }
    co_return result;
}

} // namespace Fenwix::CookieAnswers
