#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

typedef struct _SoupCookie SoupCookie;

// The rules of the DevTools cookie methods, which the browser answers from
// the page's own cookie store and only for the page's own site.
namespace Fenwix::DevToolsCookies {

struct CookieFree {
    void operator()(SoupCookie* cookie) const;
};
using Cookie = std::unique_ptr<SoupCookie, CookieFree>;

// The lower-cased host of a URL text, or "" when it has none.
std::string hostOf(const std::optional<std::string>& url);

// Whether the cookie's domain belongs to the host. A domain cookie
// (".example.com") belongs to example.com and its sub-domains, a host-only
// one to its host alone. With allowDotless false a dotless domain (".test")
// belongs only to the host of the same name; the loose rule also gives it to
// app.test. An empty host matches nothing.
bool domainMatches(const SoupCookie* cookie, std::string_view host, bool allowDotless);
// Whether the cookie would go with a request for the URL: domain, path
// prefix, and https for a secure cookie.
bool appliesTo(const SoupCookie* cookie, std::string_view url);
// The protocol's cookie object. libsoup holds a same-site policy for every
// cookie, so "sameSite" is always present.
nlohmann::json protocolCookie(const SoupCookie* cookie);
// The cookie that "Network.setCookie" asks for, or nothing when its fields
// do not make one (no domain).
Cookie makeCookie(const nlohmann::json& params, const std::optional<std::string>& pageURL);
// Whether "Network.setCookie" may store the cookie on a page of `host`: its
// domain belongs to the host by the strict rule, is no public suffix that
// would reach other sites, and an address host takes only itself.
bool maySet(const SoupCookie* cookie, std::string_view host);

} // namespace Fenwix::DevToolsCookies
