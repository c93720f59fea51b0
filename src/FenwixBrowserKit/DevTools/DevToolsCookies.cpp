#include "FenwixBrowserKit/DevTools/DevToolsCookies.h"

#include <gio/gio.h>
#include <libpsl.h>
#include <libsoup/soup.h>

#include <cctype>
#include <cmath>

#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"

namespace Fenwix::DevToolsCookies {

namespace {

using nlohmann::json;

struct ParsedURL {
    std::string scheme;
    std::string host;
    std::string path;
};

std::optional<ParsedURL> parse(std::string_view text) {
    std::string copy(text);
    const auto uri = Platform::adoptGRef(g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri)
        return std::nullopt;
    ParsedURL parsed;
    parsed.scheme = g_uri_get_scheme(uri.get()) ? g_uri_get_scheme(uri.get()) : "";
    parsed.host =
        g_uri_get_host(uri.get()) ? Platform::Unicode::asciiLowercased(g_uri_get_host(uri.get())) : "";
    parsed.path = g_uri_get_path(uri.get()) ? g_uri_get_path(uri.get()) : "";
    return parsed;
}

std::string domainOf(const SoupCookie* cookie) {
    const char* domain = soup_cookie_get_domain(const_cast<SoupCookie*>(cookie));
    return domain ? domain : "";
}

std::string textMember(const json& params, const char* key) {
    auto it = params.find(key);
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

void CookieFree::operator()(SoupCookie* cookie) const {
    if (cookie)
        soup_cookie_free(cookie);
}

std::string hostOf(const std::optional<std::string>& url) {
    return url ? Platform::WebURL::hostOf(*url).value_or("") : std::string();
}

bool domainMatches(const SoupCookie* cookie, std::string_view host, bool allowDotless) {
    std::string domain = Platform::Unicode::asciiLowercased(domainOf(cookie));
    bool leadingDot = domain.starts_with('.');
    std::string bare = leadingDot ? domain.substr(1) : domain;
    if (bare.empty() || host.empty())
        return false;
    if (!allowDotless && bare.find('.') == std::string::npos && bare != host)
        return false;
    if (bare == host)
        return true;
    if (leadingDot)
        return host.ends_with("." + bare);
    return false;
}

bool appliesTo(const SoupCookie* cookie, std::string_view url) {
    auto parsed = parse(url);
    if (!parsed || parsed->host.empty())
        return false;
    std::string domain = Platform::Unicode::asciiLowercased(domainOf(cookie));
    if (domain.starts_with('.')) {
        if (parsed->host != domain.substr(1) && !parsed->host.ends_with(domain))
            return false;
    } else if (parsed->host != domain) {
        return false;
    }
    std::string path = parsed->path.empty() ? "/" : parsed->path;
    const char* cookiePath = soup_cookie_get_path(const_cast<SoupCookie*>(cookie));
    if (!path.starts_with(cookiePath ? cookiePath : ""))
        return false;
    if (soup_cookie_get_secure(const_cast<SoupCookie*>(cookie)) && parsed->scheme != "https")
        return false;
    return true;
}

json protocolCookie(const SoupCookie* constCookie) {
    auto* cookie = const_cast<SoupCookie*>(constCookie);
    std::string name = soup_cookie_get_name(cookie);
    std::string value = soup_cookie_get_value(cookie);
    bool secure = soup_cookie_get_secure(cookie);
    GDateTime* expiry = soup_cookie_get_expires(cookie);
    json expires = -1;
    if (expiry)
        expires = double(g_date_time_to_unix(expiry)) + double(g_date_time_get_microsecond(expiry)) / 1e6;
    std::string sameSite;
    switch (soup_cookie_get_same_site_policy(cookie)) {
    case SOUP_SAME_SITE_POLICY_STRICT:
        sameSite = "Strict";
        break;
    case SOUP_SAME_SITE_POLICY_LAX:
        sameSite = "Lax";
        break;
    default:
        sameSite = "None";
        break;
    }
    return json{{"name", name},
                {"value", value},
                {"domain", domainOf(cookie)},
                {"path", soup_cookie_get_path(cookie) ? soup_cookie_get_path(cookie) : ""},
                {"expires", expires},
                {"size", int64_t(name.size() + value.size())},
                {"httpOnly", bool(soup_cookie_get_http_only(cookie))},
                {"secure", secure},
                {"session", expiry == nullptr},
                {"priority", "Medium"},
                {"sameParty", false},
                {"sourceScheme", secure ? "Secure" : "NonSecure"},
                {"sourcePort", -1},
                {"sameSite", sameSite}};
}

Cookie makeCookie(const json& params, const std::optional<std::string>& pageURL) {
    std::optional<std::string> url = pageURL;
    if (auto given = params.find("url");
        given != params.end() && given->is_string() && parse(given->get<std::string>()))
        url = given->get<std::string>();
    std::string domain = textMember(params, "domain");
    if (domain.empty())
        domain = hostOf(url);
    if (domain.empty())
        return nullptr;
    std::string path = textMember(params, "path");
    if (path.empty())
        path = "/";
    Cookie cookie(soup_cookie_new(textMember(params, "name").c_str(), textMember(params, "value").c_str(),
                                  domain.c_str(), path.c_str(), -1));
    if (!cookie)
        return nullptr;
    if (auto secure = params.find("secure"); secure != params.end() && *secure == true)
        soup_cookie_set_secure(cookie.get(), TRUE);
    if (auto httpOnly = params.find("httpOnly"); httpOnly != params.end() && *httpOnly == true)
        soup_cookie_set_http_only(cookie.get(), TRUE);
    SoupSameSitePolicy policy = SOUP_SAME_SITE_POLICY_NONE;
    std::string sameSite = Platform::Unicode::asciiLowercased(textMember(params, "sameSite"));
    if (sameSite == "lax")
        policy = SOUP_SAME_SITE_POLICY_LAX;
    else if (sameSite == "strict")
        policy = SOUP_SAME_SITE_POLICY_STRICT;
    soup_cookie_set_same_site_policy(cookie.get(), policy);
    if (auto expires = params.find("expires"); expires != params.end() && expires->is_number()) {
        double seconds = expires->get<double>();
        // Beyond year 9999 GDateTime has no value: such a cookie stays a session cookie.
        if (std::isfinite(seconds) && seconds > 0 && seconds < 253402300799.0) {
            double whole = std::floor(seconds);
            const auto base = Platform::adoptGRef(g_date_time_new_from_unix_utc(int64_t(whole)));
            const auto date = Platform::adoptGRef(
                base ? g_date_time_add(base.get(), GTimeSpan((seconds - whole) * 1e6)) : nullptr);
            if (date)
                soup_cookie_set_expires(cookie.get(), date.get());
        }
    }
    return cookie;
}

bool maySet(const SoupCookie* cookie, std::string_view host) {
    if (!domainMatches(cookie, host, false))
        return false;
    std::string domain = Platform::Unicode::asciiLowercased(domainOf(cookie));
    std::string bare = domain.starts_with('.') ? domain.substr(1) : domain;
    std::string hostText(host);
    // A domain cookie for a public suffix (co.uk, github.io) would reach every site under it.
    if (bare != host && psl_is_public_suffix(psl_builtin(), bare.c_str()))
        return false;
    // An address has no parent domains.
    if (g_hostname_is_ip_address(hostText.c_str()))
        return bare == host && !domain.starts_with('.');
    return true;
}

} // namespace Fenwix::DevToolsCookies
