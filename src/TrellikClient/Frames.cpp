// The frames of the shown document, as the engine decides on each one's
// document: which sites they show, whatever page scripts do or hide.
#include "TrellikClient/TrellikClient.h"

#include <webkit/webkit.h>

#include <algorithm>

#include "Platform/WebURL.h"
#include "TrellikClient/ClientText.h"
#include "TrellikClient/Refusals.h"

namespace Trellik {

namespace {

// History entries whose documents' frames are kept: more than a tab's
// history is ever walked back across in one go.
constexpr size_t KeptEntries = 64;
// Loads of a document kept one by one; past them the document counts as one
// that loaded from sites agents may not use for good.
constexpr size_t KeptLoads = 256;

// The origin an address's document has, as "scheme://host:port", or nothing
// for a document of no origin of its own (data:, a blob of an opaque maker).
std::optional<std::string> originOf(const std::string& url) {
    std::string_view text = url;
    if (text.starts_with("blob:"))
        text.remove_prefix(5);
    auto parsed = Platform::WebURL::parse(text);
    if (!parsed || parsed->host.empty() || !parsed->special || parsed->scheme == "file")
        return std::nullopt;
    return parsed->scheme + "://" + parsed->host + ":" + std::to_string(parsed->port.value_or(-1));
}

} // namespace

bool TrellikClient::mayUseFrame(const std::string& url) const {
    if (url.empty() || url == "about:blank" || url == "about:srcdoc")
        return true;
    // A blob's document is made by a document of the origin it names.
    if (url.starts_with("blob:")) {
        auto inner = Platform::WebURL::parse(std::string_view(url).substr(5));
        return inner && !inner->host.empty() && mayUse(inner->href);
    }
    return mayUse(url);
}

Platform::Result<void> TrellikClient::checkFrames() const {
    if (!m_parts.refusedFrames.empty())
        return Platform::errorOf(CommandError::Failed, std::string(Refusals::FramesRefusal));
    if (!m_parts.signedInLoads.empty() || m_parts.manySignedInLoads)
        return Platform::errorOf(CommandError::Failed, std::string(Refusals::SignedInRefusal));
    return {};
}

// An image, a style sheet, a font of a site agents may not use, loaded with
// the person's cookies, shows what that site gives the person: a picture of
// the page would show it to the agent. Where the fence is in force, such
// loads carry no credentials, and what they show that site gives anyone.
void TrellikClient::resourceStarted(const std::string& url) {
    if (m_credentialsFenced || mayUseFrame(url))
        return;
    if (m_parts.signedInLoads.size() < KeptLoads)
        m_parts.signedInLoads.push_back(url);
    else
        m_parts.manySignedInLoads = true;
    ++m_refusedFrames;
    m_shownFrames.forget();
    rememberParts();
}

void TrellikClient::noteCredentialsFenced() {
    if (m_credentialsFenced || !m_webView)
        return;
    // The web process answers in order: once this script is answered, it
    // has taken the fence in, and has told of every load it started before.
    auto view = m_webView;
    Platform::spawn([](TrellikClient* client, std::weak_ptr<char> alive,
                       Platform::GRef<WebKitWebView> view) -> Platform::Task<void> {
        auto done = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            webkit_web_view_evaluate_javascript(view.get(), "0", -1, contentWorld, nullptr, nullptr, callback,
                                                data);
        });
        Platform::adoptGRef(webkit_web_view_evaluate_javascript_finish(view.get(), done.get(), nullptr));
        if (!alive.expired() && client->m_webView == view)
            client->m_credentialsFenced = true;
    }(this, lifetime(), view));
}

// WebKit decides on the document of every frame, the main one and all
// others, wherever they sit in the page (in shadow trees, sandboxed, in
// objects and embeds, nested, added late), before the document is shown:
// a frame's response is the document it will show, after any redirect.
// Frames whose document is the page's own (srcdoc, an empty one) get no
// response; their navigation says what they are.
void TrellikClient::policyDecided(WebKitPolicyDecision* decision, int type) {
    if (WebKitPolicyDecisionType(type) == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        std::string url =
            text(webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response)));
        // The load that brought a document is the document's.
        auto& loads = m_parts.signedInLoads;
        if (auto load = std::find(loads.begin(), loads.end(), url); load != loads.end())
            loads.erase(load);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            m_mainResponded = true;
            WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
            const unsigned status = webkit_uri_response_get_http_headers(answer)
                                        ? webkit_uri_response_get_status_code(answer)
                                        : 0;
            if (status >= 400)
                m_mainFailure = std::pair{url, status};
        } else
            frameDocumentStarted(url);
        return;
    }
    if (WebKitPolicyDecisionType(type) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    if (!request)
        return;
    // Only a frame below the top one shows a srcdoc document; it may be
    // sandboxed, and then of no origin.
    if (text(webkit_uri_request_get_uri(request)) == "about:srcdoc")
        frameDocumentStarted("about:srcdoc");
}

void TrellikClient::frameDocumentStarted(const std::string& url) {
    auto page = shownURL() ? originOf(*shownURL()) : std::nullopt;
    auto frame = url == "about:srcdoc" ? std::nullopt : originOf(url);
    if (!page || !frame || *page != *frame)
        m_parts.foreignFrames = true;
    if (!mayUseFrame(url)) {
        m_parts.refusedFrames.push_back(frame.value_or(""));
        ++m_refusedFrames;
        // The picture a screencast compares with may show that frame.
        m_shownFrames.forget();
    }
    rememberParts();
}

void TrellikClient::frameDocumentEnded(const SecurityOrigin& origin) {
    if (origin.protocol.empty() || origin.host.empty())
        return;
    std::string host = origin.host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    auto parsed = Platform::WebURL::parse(origin.protocol + "://" +
                                          (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                                          (origin.port ? ":" + std::to_string(origin.port) : "") + "/");
    if (!parsed)
        return;
    auto ended = originOf(parsed->href);
    if (!ended)
        return;
    auto& refused = m_parts.refusedFrames;
    if (auto found = std::find(refused.begin(), refused.end(), *ended); found != refused.end()) {
        refused.erase(found);
        rememberParts();
    }
}

void TrellikClient::rememberParts() {
    if (!m_webView)
        return;
    auto* item =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(m_webView.get()));
    if (!item)
        return;
    for (auto& [entry, parts] : m_entryParts)
        if (entry.get() == item) {
            parts = m_parts;
            return;
        }
    if (m_parts.refusedFrames.empty() && !m_parts.foreignFrames && m_parts.signedInLoads.empty() &&
        !m_parts.manySignedInLoads)
        return;
    if (m_entryParts.size() == KeptEntries)
        m_entryParts.erase(m_entryParts.begin());
    m_entryParts.emplace_back(Platform::retainGRef(item), m_parts);
}

void TrellikClient::partsCommitted() {
    m_parts = {};
    // A document from the network brings its frames anew, each decided on.
    if (!m_webView || std::exchange(m_mainResponded, false))
        return;
    auto* item =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(m_webView.get()));
    for (const auto& [entry, parts] : m_entryParts)
        if (entry.get() == item) {
            m_parts = parts;
            if (!m_parts.refusedFrames.empty() || !m_parts.signedInLoads.empty() ||
                m_parts.manySignedInLoads) {
                ++m_refusedFrames;
                m_shownFrames.forget();
            }
        }
}

} // namespace Trellik
