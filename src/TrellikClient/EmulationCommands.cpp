// The commands that change what the page is shown on: size, media, colour
// scheme, device, and the host's own review and close.
#include "TrellikClient/TrellikClient.h"

#include <webkit/webkit.h>

#include "TrellikProtocol/DevicePreset.h"

namespace Trellik {

namespace {

constexpr std::chrono::milliseconds CloseDelay{200};

std::optional<std::string> customUserAgent(WebKitWebView* view) {
    // WebKitGTK keeps no "custom" flag: an agent differing from the engine's own is custom.
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    const char* current = webkit_settings_get_user_agent(settings);
    Platform::GRef<WebKitSettings> plain = Platform::adoptGRef(webkit_settings_new());
    const char* standard = webkit_settings_get_user_agent(plain.get());
    if (!current || (standard && std::string_view(current) == standard))
        return std::nullopt;
    return std::string(current);
}

} // namespace

Platform::Task<Platform::Result<JSONValue>>
TrellikClient::emulationCommand(BrowserMethod method, JSONValue::Object params, Admitted admitted) {
    CommandParams read(params);
    switch (method) {
    case BrowserMethod::SetViewport: {
        Viewport size = m_hooks.setViewport(read.integer("width", 0), read.integer("height", 0));
        sendQuietly(Frame::viewportFrame(size.width, size.height));
        co_return JSONValue(JSONValue::Object{{"width", size.width}, {"height", size.height}});
    }
    case BrowserMethod::SetMedia:
        m_emulation.setMedia(m_webView.get(), read.text("media"));
        co_return JSONValue(JSONValue::Object{});
    case BrowserMethod::SetColorScheme: {
        std::string scheme = read.text("scheme");
        m_hooks.setColorScheme(scheme);
        co_return JSONValue(JSONValue::Object{{"scheme", scheme.empty() ? std::string("system") : scheme}});
    }
    case BrowserMethod::SetDevice: {
        DevicePreset device;
        if (auto preset = read.textIfPresent("preset")) {
            auto found = DevicePreset::named(*preset);
            if (!found) {
                std::string ids;
                for (const auto& each : DevicePreset::all())
                    ids += (ids.empty() ? "" : ", ") + each.id;
                co_return Platform::errorOf(CommandError::Failed,
                                            "no device " + *preset + "; use one of " + ids);
            }
            device = *found;
        } else {
            device.id = "custom";
            device.width = read.integer("width", 0);
            device.height = read.integer("height", 0);
            device.userAgent = read.textIfPresent("userAgent");
        }
        auto current = customUserAgent(m_webView.get());
        bool changed = current != device.userAgent;
        WebKitSettings* settings = webkit_web_view_get_settings(m_webView.get());
        webkit_settings_set_user_agent(settings, device.userAgent ? device.userAgent->c_str() : nullptr);
        Viewport size = m_hooks.setViewport(device.width, device.height);
        sendQuietly(Frame::viewportFrame(size.width, size.height));
        // An agent's device change reloads only a page the agent may use:
        // the reload would ask that site for the page again, with the
        // person's cookies.
        if (changed && shownURL() && (!admitted || mayUse(shownURL())))
            webkit_web_view_reload(m_webView.get());
        co_return JSONValue(JSONValue::Object{{"device", device.id},
                                              {"width", size.width},
                                              {"height", size.height},
                                              {"userAgent", device.userAgent.value_or("default")}});
    }
    case BrowserMethod::Review: {
        if (m_identity.headless)
            co_return Platform::errorOf(CommandError::Failed,
                                        "a headless browser can't show a review; nobody sees it");
        std::string url = read.text("url");
        auto parsed = parseURL(url);
        if (!parsed)
            co_return Platform::errorOf(CommandError::Failed, "review needs a URL");
        m_hooks.show(true);
        emit(ClientEvent::Review{parsed->href, read.text("note")});
        webkit_web_view_load_uri(m_webView.get(), parsed->href.c_str());
        co_return JSONValue(JSONValue::Object{});
    }
    case BrowserMethod::Close: {
        if (!m_identity.headless || !m_hooks.close)
            co_return Platform::errorOf(CommandError::Failed,
                                        "only a headless browser can be closed; this one is someone's");
        auto later = [](std::weak_ptr<char> alive, TrellikClient* client) -> Platform::Task<void> {
            co_await Platform::sleepFor(CloseDelay);
            if (!alive.expired() && client->m_hooks.close)
                client->m_hooks.close();
        };
        Platform::spawn(later(lifetime(), this));
        co_return JSONValue(JSONValue::Object{});
    }
    default:
        co_return Platform::errorOf(CommandError::Failed,
                                    "this browser doesn't support " + std::string(method.rawValue()));
    }
}

} // namespace Trellik
