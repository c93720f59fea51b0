#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

namespace Companion {

// The head of one request that a browser sends to a proxy.
struct ProxyHead {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    size_t length = 0; // bytes up to and including the blank line

    std::optional<std::string> header(std::string_view name) const;
};

std::optional<ProxyHead> parseProxyHead(std::string_view text);
// Whether a head's first line asks a proxy (CONNECT, or a target in absolute form).
bool isProxyRequest(std::string_view text);
std::string plainAnswer(int status, const char* reason, const std::string& extraHeaders,
                        const std::string& body, bool closing = true);
Platform::Task<bool> writeAll(GOutputStream* output, std::string bytes, GCancellable* cancellable);

// What the proxies of the stand-in need to carry a request to a dev site:
// the site's port on 127.0.0.1 for a host name, and, to answer HTTPS (a
// tunnel to port 443), a certificate for the host (none: refused).
struct SiteDirectory {
    std::function<std::optional<int>(std::string_view host)> sitePort;
    std::function<Platform::GRef<GTlsCertificate>(const std::string& host)> certificate;
};

// Carries one proxy request to the dev site it names: a tunnel to port 80
// (or, with a certificate, 443, whose TLS ends here), or a plain request in
// absolute form, which goes on in origin form and ends the connection with
// its answer. Anything else, or a host that is no dev site, is answered 403.
// `rest` holds what came after the head.
Platform::Task<void> carryToSite(std::weak_ptr<char> alive, SiteDirectory directory, ProxyHead head,
                                 std::string rest, Platform::GRef<GIOStream> client,
                                 Platform::CancellationToken stop);

} // namespace Companion
