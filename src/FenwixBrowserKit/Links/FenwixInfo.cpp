#include "FenwixBrowserKit/Links/FenwixInfo.h"

#include <gio/gio.h>
#include <glib.h>
#include <libpsl.h>

#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

namespace Json = Platform::Json;

constexpr std::string_view CertificateMarker = "BEGIN CERTIFICATE";

// The info JSON as the tool prints it; members beyond these are ignored.
struct OutputJSON {
    std::optional<std::string> version;
    std::optional<std::string> tld;
    std::optional<std::string> caPem;
    std::optional<FenwixInfo::Hub> hub;
    std::optional<std::string> controlPlane;
    std::optional<std::string> devSitesProxy;

    static constexpr auto jsonFields() {
        return std::tuple{Json::field("version", &OutputJSON::version),
                          Json::field("tld", &OutputJSON::tld),
                          Json::field("caPem", &OutputJSON::caPem),
                          Json::field("hub", &OutputJSON::hub),
                          Json::field("controlPlane", &OutputJSON::controlPlane),
                          Json::field("devSitesProxy", &OutputJSON::devSitesProxy)};
    }
};

// An "http://" address with a port on this computer's loopback.
bool isLoopbackProxy(const std::string& text) {
    auto uri = Platform::adoptGRef(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri || g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "http") != 0 ||
        g_uri_get_port(uri.get()) <= 0 || g_uri_get_userinfo(uri.get()))
        return false;
    const char* host = g_uri_get_host(uri.get());
    if (!host)
        return false;
    if (std::string_view(host) == "localhost")
        return true;
    auto address = Platform::adoptGRef(g_inet_address_new_from_string(host));
    return address && g_inet_address_get_is_loopback(address.get());
}

struct ConfigJSON {
    std::optional<std::string> tld;
    static constexpr auto jsonFields() { return std::tuple{Json::field("tld", &ConfigJSON::tld)}; }
};

bool holdsCertificate(const std::optional<std::string>& text) {
    return text && text->find(CertificateMarker) != std::string::npos;
}

bool isLDHLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    for (char c : label) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-')
            return false;
    }
    return true;
}

const psl_ctx_t* publicSuffixList() {
    // The distribution's current list when it has one, else the built-in copy.
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

} // namespace

std::string FenwixInfo::acceptedTLD(std::string_view reported) {
    if (!isLDHLabel(reported))
        return std::string(DefaultTLD);
    std::string lower = Platform::Unicode::asciiLowercased(reported);
    // Without the implicit "*" rule an unlisted label is not a suffix, so only
    // the domains that the list really names are refused.
    const psl_ctx_t* list = publicSuffixList();
    if (!list || psl_is_public_suffix2(list, lower.c_str(), PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE))
        return std::string(DefaultTLD);
    return std::string(reported);
}

std::optional<FenwixInfo> FenwixInfo::fromOutputJSON(std::string_view text) {
    auto decoded = Json::decodeText<OutputJSON>(text);
    if (!decoded)
        return std::nullopt;
    OutputJSON& output = decoded.value();
    if (!output.tld || output.tld->empty())
        return std::nullopt;
    FenwixInfo info;
    info.tld = acceptedTLD(*output.tld);
    if (holdsCertificate(output.caPem))
        info.caPEM = std::move(output.caPem);
    info.hub = std::move(output.hub);
    info.version = std::move(output.version);
    if (output.controlPlane && !output.controlPlane->empty() && parsesAsURL(*output.controlPlane))
        info.controlPlane = std::move(output.controlPlane);
    if (output.devSitesProxy && isLoopbackProxy(*output.devSitesProxy))
        info.devSitesProxy = std::move(output.devSitesProxy);
    return info;
}

FenwixInfo FenwixInfo::fromFiles(const std::optional<std::string>& hubJSON,
                                 const std::optional<std::string>& configJSON,
                                 const std::optional<std::string>& caPEM) {
    FenwixInfo info;
    if (hubJSON) {
        if (auto hub = Json::decodeText<Hub>(*hubJSON))
            info.hub = std::move(hub.value());
    }
    std::optional<std::string> configTLD;
    if (configJSON) {
        if (auto config = Json::decodeText<ConfigJSON>(*configJSON))
            configTLD = std::move(config.value().tld);
    }
    std::optional<std::string> hubTLD = info.hub ? info.hub->tld : std::nullopt;
    if (hubTLD && !hubTLD->empty())
        info.tld = acceptedTLD(*hubTLD);
    else if (configTLD && !configTLD->empty())
        info.tld = acceptedTLD(*configTLD);
    else
        info.tld = std::string(DefaultTLD);

    std::optional<std::string> hubCA = info.hub ? info.hub->caPem : std::nullopt;
    if (holdsCertificate(hubCA))
        info.caPEM = hubCA;
    else if (holdsCertificate(caPEM))
        info.caPEM = caPEM;
    return info;
}

std::optional<std::string> FenwixInfo::hubURL(std::string_view path, std::optional<int> port) const {
    if (!hub)
        return std::nullopt;
    const std::string& address = (path == "/view" && hub->viewUrl) ? *hub->viewUrl : hub->url;
    if (!parsesAsURL(address))
        return std::nullopt;
    if (port && (*port < 0 || *port > 65535))
        return std::nullopt;
    // Encoded, so that the hub's own escapes in user, query and fragment pass unchanged.
    constexpr auto flags = G_URI_FLAGS_ENCODED;
    Platform::GErrorOut error;
    auto uri = Platform::adoptGRef(g_uri_parse(address.c_str(), flags, error.out()));
    if (!uri)
        return std::nullopt;
    std::string newPath(path);
    auto rebuilt = Platform::adoptGRef(
        g_uri_build(flags, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                    g_uri_get_host(uri.get()), port ? *port : g_uri_get_port(uri.get()), newPath.c_str(),
                    g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
    if (!rebuilt)
        return std::nullopt;
    Platform::GOwnedString text(g_uri_to_string(rebuilt.get()));
    if (!text || !parsesAsURL(text.get()))
        return std::nullopt;
    return std::string(text.get());
}

SiteTrust FenwixInfo::siteTrust() const {
    SiteTrust trust;
    trust.tld = tld;
    if (caPEM)
        trust.anchor = certificateFromPEM(*caPEM);
    return trust;
}

bool parsesAsURL(std::string_view text) {
    if (text.empty())
        return false;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    std::string copy(text);
    if (!g_utf8_validate(copy.data(), static_cast<gssize>(copy.size()), nullptr))
        return false;
    return g_uri_is_valid(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr);
}

} // namespace Fenwix
