// What the page's media queries see: the emulated media type of "set_media"
// and the colour scheme the host applies.
//
// WebKitGTK has neither a per-view media type nor a per-view appearance (its
// pages follow the dark-theme preference of the whole display), so both are
// emulated by one script in the page's own world, run at the start of every
// document of every frame and once in the page already shown and its frames
// of the same origin:
// - matchMedia: a query made only of a media type ("print", "screen", the
//   emulated type) answers by the emulated type; any other query answers as
//   the engine does, with "prefers-color-scheme: dark" and "light" exchanged
//   while the emulated scheme differs from the display's.
// - Style sheets: the media lists of rules, imports and sheets that name
//   prefers-color-scheme get the same exchange (and lose it again when the
//   emulation ends), so the page's own rules style it as the scheme says.
//   Sheets that come later (parsed, inserted, loaded) are handled as they
//   arrive. Sheets of another origin cannot be read and keep the display's
//   scheme, as do the engine's own colours (form controls, scroll bars) and
//   frames of another origin until their next document.
#include "TrellikClient/PageEmulation.h"

#include <webkit/webkit.h>

#include "Platform/Json.h"
#include "TrellikClient/TrellikClient.h"
#include "TrellikScripts/TrellikScripts.h"

namespace Trellik {

void PageEmulation::setMedia(WebKitWebView* view, std::string media) {
    m_media = std::move(media);
    apply(view);
}

void PageEmulation::setScheme(WebKitWebView* view, std::string scheme) {
    m_scheme = scheme == "dark" || scheme == "light" ? std::move(scheme) : std::string();
    apply(view);
}

void PageEmulation::attach(WebKitWebView* view) {
    // A scheme the host applied before the view existed reaches its pages too.
    if (!m_media.empty() || !m_scheme.empty())
        apply(view);
}

void PageEmulation::apply(WebKitWebView* view) {
    if (!view)
        return;
    Platform::Json::Value wanted{{"media", m_media}, {"scheme", m_scheme}};
    auto argument = Platform::Json::dump(wanted);
    std::string source =
        TrellikScripts::emulation() + "(window, " + (argument ? *argument : std::string("{}")) + ");\n";
    auto* manager = webkit_web_view_get_user_content_manager(view);
    if (m_script)
        webkit_user_content_manager_remove_script(manager, m_script.get());
    m_script.reset();
    if (!m_media.empty() || !m_scheme.empty()) {
        m_script.reset(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
                       webkit_user_script_unref);
        webkit_user_content_manager_add_script(manager, m_script.get());
    }
    // The document already shown takes the change at once.
    webkit_web_view_evaluate_javascript(view, source.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void TrellikClient::emulateColorScheme(std::string scheme) {
    m_emulation.setScheme(m_webView.get(), std::move(scheme));
}

} // namespace Trellik
