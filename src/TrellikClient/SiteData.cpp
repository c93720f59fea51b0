// Cookies, web storage and website data of the current page's site.
#include "TrellikClient/TrellikClient.h"

#include <cmath>

#include <libpsl.h>
#include <webkit/webkit.h>

#include "Platform/Unicode.h"
#include "TrellikScripts/TrellikScripts.h"

namespace Trellik {

namespace {

constexpr const char* ClearStorage = "try { localStorage.clear(); sessionStorage.clear(); } catch {}";
constexpr std::string_view OutsideSite = "set_cookie only sets cookies for the current page's site (";

struct CookieList {
    GList* list = nullptr;
    ~CookieList() { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }
};

std::string stripDots(std::string text) {
    size_t first = text.find_first_not_of('.');
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of('.');
    return text.substr(first, last - first + 1);
}

bool belongsTo(const std::string& host, const std::string& domain) {
    // An address is no domain: nothing lies under it, and ".0.0.1" is not above 127.0.0.1.
    if (g_hostname_is_ip_address(host.c_str()))
        return domain == host;
    return domain == host || (host.size() > domain.size() && host.ends_with("." + domain));
}

WebKitCookieManager* cookieManager(WebKitWebView* view) {
    auto* session = view ? webkit_web_view_get_network_session(view) : nullptr;
    return session ? webkit_network_session_get_cookie_manager(session) : nullptr;
}

JSONValue cookieValue(SoupCookie* cookie) {
    JSONValue::Object object{
        {"name", std::string(soup_cookie_get_name(cookie))},
        {"value", std::string(soup_cookie_get_value(cookie))},
        {"domain", std::string(soup_cookie_get_domain(cookie))},
        {"path", std::string(soup_cookie_get_path(cookie))},
        {"secure", bool(soup_cookie_get_secure(cookie))},
        {"httpOnly", bool(soup_cookie_get_http_only(cookie))},
    };
    GDateTime* expires = soup_cookie_get_expires(cookie);
    object["session"] = expires == nullptr;
    if (expires) {
        auto utc = Platform::adoptGRef(g_date_time_to_utc(expires));
        Platform::GOwnedString text(g_date_time_format(utc.get(), "%Y-%m-%dT%H:%M:%SZ"));
        object["expires"] = std::string(text.get());
    }
    switch (soup_cookie_get_same_site_policy(cookie)) {
    case SOUP_SAME_SITE_POLICY_NONE:
        object["sameSite"] = "None";
        break;
    case SOUP_SAME_SITE_POLICY_LAX:
        object["sameSite"] = "Lax";
        break;
    case SOUP_SAME_SITE_POLICY_STRICT:
        object["sameSite"] = "Strict";
        break;
    }
    return JSONValue(std::move(object));
}

std::optional<SoupSameSitePolicy> sameSitePolicy(const std::string& text) {
    std::string name = Platform::Unicode::asciiLowercased(text);
    if (name == "none")
        return SOUP_SAME_SITE_POLICY_NONE;
    if (name == "lax")
        return SOUP_SAME_SITE_POLICY_LAX;
    if (name == "strict")
        return SOUP_SAME_SITE_POLICY_STRICT;
    return std::nullopt;
}

Platform::Result<std::shared_ptr<SoupCookie>>
makeCookie(const CommandParams& read, const std::optional<std::string>& url, bool hasStore) {
    auto name = read.textIfPresent("name");
    if (!name || name->empty())
        return Platform::errorOf(CommandError::Failed, "set_cookie needs a name");
    auto parsed = url ? parseURL(*url) : std::nullopt;
    std::string domain = read.text("domain");
    if (domain.empty())
        domain = parsed ? parsed->host : std::string();
    std::string path = read.text("path");
    std::optional<SoupSameSitePolicy> policy;
    std::string sameSite = read.text("sameSite");
    if (!sameSite.empty())
        policy = sameSitePolicy(sameSite);
    if (domain.empty() || !hasStore || (!sameSite.empty() && !policy))
        return Platform::errorOf(CommandError::Failed,
                                 "that cookie isn't valid (it needs a name and a domain)");
    std::string host = parsed ? Platform::Unicode::asciiLowercased(parsed->host) : std::string();
    std::string lower = Platform::Unicode::asciiLowercased(domain);
    std::string bare = lower.starts_with(".") ? lower.substr(1) : lower;
    if (host.empty())
        return Platform::errorOf(CommandError::Failed, std::string(OutsideSite) + "none)");
    bool accepted = bare == host || (lower.starts_with(".") && bare.find('.') != std::string::npos &&
                                     host.ends_with("." + bare));
    // A domain cookie for a public suffix (co.uk, github.io) would reach every site under it.
    if (accepted && bare != host && psl_is_public_suffix(psl_builtin(), bare.c_str()))
        accepted = false;
    // An address has no parent domains: ".0.0.1" on a page of 127.0.0.1 is a
    // piece of a number, and a cookie for it would follow every host ending so.
    if (g_hostname_is_ip_address(host.c_str()))
        accepted = lower == host;
    if (!accepted)
        return Platform::errorOf(CommandError::Failed, std::string(OutsideSite) + host + ")");
    std::shared_ptr<SoupCookie> cookie(soup_cookie_new(name->c_str(), read.text("value").c_str(),
                                                       domain.c_str(), path.empty() ? "/" : path.c_str(), -1),
                                       soup_cookie_free);
    soup_cookie_set_secure(cookie.get(), read.boolean("secure", false));
    soup_cookie_set_http_only(cookie.get(), read.boolean("httpOnly", false));
    if (policy)
        soup_cookie_set_same_site_policy(cookie.get(), *policy);
    if (const auto* expires = read.member("expires"); expires && expires->numberValue()) {
        double seconds = *expires->numberValue();
        if (auto whole = Platform::adoptGRef(g_date_time_new_from_unix_utc(gint64(std::floor(seconds))))) {
            if (auto date = Platform::adoptGRef(g_date_time_add(
                    whole.get(), GTimeSpan((seconds - std::floor(seconds)) * G_TIME_SPAN_SECOND))))
                soup_cookie_set_expires(cookie.get(), date.get());
        }
    }
    return cookie;
}

} // namespace

std::string TrellikClient::currentHost() const {
    auto url = shownURL();
    auto parsed = url ? parseURL(*url) : std::nullopt;
    return parsed ? Platform::Unicode::asciiLowercased(parsed->host) : std::string();
}

Platform::Task<std::vector<std::shared_ptr<SoupCookie>>> TrellikClient::siteCookies() {
    std::vector<std::shared_ptr<SoupCookie>> found;
    auto* manager = cookieManager(m_webView.get());
    std::string host = currentHost();
    if (!manager || host.empty())
        co_return found;
    auto keep = Platform::retainGRef(manager);
    auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_cookie_manager_get_all_cookies(keep.get(), nullptr, callback, data);
    });
    CookieList all{webkit_cookie_manager_get_all_cookies_finish(keep.get(), result.get(), nullptr)};
    for (GList* item = all.list; item; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        if (belongsTo(host, stripDots(Platform::Unicode::asciiLowercased(soup_cookie_get_domain(cookie)))))
            found.emplace_back(soup_cookie_copy(cookie), soup_cookie_free);
    }
    co_return found;
}

Platform::Task<Platform::Result<JSONValue>>
TrellikClient::siteDataCommand(BrowserMethod method, JSONValue::Object params, Admitted admitted) {
    CommandParams read(params);
    auto alive = lifetime();
    switch (method) {
    case BrowserMethod::Storage: {
        auto snapshot = co_await runScriptAdmitted(TrellikScripts::webStorage(), {}, admitted);
        CO_TRY(snapshot);
        JSONValue::Object object = snapshot->objectValue() ? *snapshot->objectValue() : JSONValue::Object{};
        auto cookies = co_await siteCookies();
        JSONValue::Array list;
        for (const auto& cookie : cookies)
            list.push_back(cookieValue(cookie.get()));
        object["cookies"] = JSONValue(std::move(list));
        co_return JSONValue(std::move(object));
    }
    case BrowserMethod::SetCookie: {
        auto* manager = cookieManager(m_webView.get());
        auto made = makeCookie(read, shownURL(), manager != nullptr);
        CO_TRY(made);
        auto cookie = std::move(*made);
        auto keep = Platform::retainGRef(manager);
        auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            webkit_cookie_manager_add_cookie(keep.get(), cookie.get(), nullptr, callback, data);
        });
        Platform::GErrorOut error;
        if (!webkit_cookie_manager_add_cookie_finish(keep.get(), result.get(), error.out()))
            co_return error.toError();
        co_return JSONValue(JSONValue::Object{});
    }
    case BrowserMethod::DeleteCookie: {
        std::string name = read.text("name");
        std::string domain = read.text("domain");
        auto cookies = co_await siteCookies();
        int64_t deleted = 0;
        auto* manager = alive.expired() ? nullptr : cookieManager(m_webView.get());
        auto keep = manager ? Platform::retainGRef(manager) : Platform::GRef<WebKitCookieManager>();
        for (const auto& cookie : cookies) {
            if (name != soup_cookie_get_name(cookie.get()) ||
                (!domain.empty() && domain != soup_cookie_get_domain(cookie.get())))
                continue;
            ++deleted;
            if (!keep)
                continue;
            auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
                webkit_cookie_manager_delete_cookie(keep.get(), cookie.get(), nullptr, callback, data);
            });
            webkit_cookie_manager_delete_cookie_finish(keep.get(), result.get(), nullptr);
        }
        co_return JSONValue(JSONValue::Object{{"deleted", deleted}});
    }
    case BrowserMethod::EditStorage: {
        ScriptArguments arguments{{"area", read.textIfPresent("area").value_or(std::string("local"))},
                                  {"action", read.text("action")},
                                  {"key", read.text("key")},
                                  {"value", read.text("value")}};
        co_return co_await runScriptAdmitted(TrellikScripts::editStorage(), std::move(arguments), admitted);
    }
    case BrowserMethod::ClearSiteData: {
        std::string host = currentHost();
        auto* session = webkit_web_view_get_network_session(m_webView.get());
        if (host.empty() || !session)
            co_return JSONValue(JSONValue::Object{{"cleared", 0}});
        auto manager = Platform::retainGRef(webkit_network_session_get_website_data_manager(session));
        auto fetched = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            webkit_website_data_manager_fetch(manager.get(), WEBKIT_WEBSITE_DATA_ALL, nullptr, callback,
                                              data);
        });
        GList* records = webkit_website_data_manager_fetch_finish(manager.get(), fetched.get(), nullptr);
        GList* selected = nullptr;
        for (GList* item = records; item; item = item->next) {
            auto* record = static_cast<WebKitWebsiteData*>(item->data);
            if (belongsTo(host, Platform::Unicode::asciiLowercased(webkit_website_data_get_name(record))))
                selected = g_list_prepend(selected, record);
        }
        int64_t cleared = g_list_length(selected);
        if (selected) {
            auto removed = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
                webkit_website_data_manager_remove(manager.get(), WEBKIT_WEBSITE_DATA_ALL, selected, nullptr,
                                                   callback, data);
            });
            webkit_website_data_manager_remove_finish(manager.get(), removed.get(), nullptr);
        }
        g_list_free(selected);
        g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        if (!alive.expired())
            co_await runScriptAdmitted(ClearStorage, {}, admitted);
        co_return JSONValue(JSONValue::Object{{"cleared", cleared}});
    }
    default:
        co_return Platform::errorOf(CommandError::Failed,
                                    "this browser doesn't support " + std::string(method.rawValue()));
    }
}

} // namespace Trellik
