#include "FenwixBrowserKit/Search/LinkPreviews.h"

#include <adwaita.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtkmm/aspectframe.h>
#include <gtkmm/image.h>
#include <gtkmm/overlay.h>
#include <gtkmm/picture.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include "FenwixBrowserKit/Page/FaviconImage.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "FenwixBrowserKit/Widgets/TextStyles.h"
#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"
#include "TrellikClient/TrellikClient.h"

namespace Fenwix {

namespace {

// Runs with the image address as "u"; gives a data URL of the body, or null
// for anything that goes wrong (a refused cross-origin read among them).
constexpr const char* FetchScript = R"js(
try {
    const response = await fetch(u, { credentials: "include" });
    if (!response.ok)
        return null;
    const blob = await response.blob();
    if (blob.size > 20 * 1024 * 1024)
        return null;
    return await new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : null);
        reader.onerror = () => resolve(null);
        reader.readAsDataURL(blob);
    });
} catch (e) {
    return null;
}
)js";

Platform::Task<std::optional<std::string>> fetchInPage(Platform::GRef<WebKitWebView> view, std::string url) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "u", g_variant_new_string(url.c_str()));
    // Retaining sinks the floating reference that the builder gives.
    auto arguments = Platform::retainGRef(g_variant_builder_end(&builder));
    auto answer = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_web_view_call_async_javascript_function(view.get(), FetchScript, -1, arguments.get(),
                                                       Trellik::TrellikClient::contentWorld, nullptr, nullptr,
                                                       callback, data);
    });
    Platform::GErrorOut error;
    auto value = Platform::adoptGRef(
        webkit_web_view_call_async_javascript_function_finish(view.get(), answer.get(), error.out()));
    if (!value || !jsc_value_is_string(value.get()))
        co_return std::nullopt;
    Platform::GOwnedString text(jsc_value_to_string(value.get()));
    if (!text)
        co_return std::nullopt;
    co_return std::string(text.get());
}

bool hostUnder(const std::string& host, const std::string& domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

// The proxy that the page's own requests to `url` take.
std::optional<ProxyConfiguration> proxyFor(const std::string& url,
                                           const std::optional<ProxyConfiguration>& proxy) {
    if (!proxy || proxy->matchDomains.empty())
        return proxy;
    auto parsed = Platform::WebURL::parse(url);
    if (!parsed)
        return std::nullopt;
    for (const auto& domain : proxy->matchDomains)
        if (hostUnder(parsed->host, domain))
            return proxy;
    return std::nullopt;
}

Gtk::Label* label(const std::string& text, std::initializer_list<const char*> classes, int lines = 0) {
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    for (const char* c : classes)
        l->add_css_class(c);
    l->set_xalign(0);
    l->set_halign(Gtk::Align::START);
    if (lines == 1) {
        l->set_ellipsize(Pango::EllipsizeMode::END);
        l->set_single_line_mode(true);
    } else {
        l->set_wrap(true);
        l->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        if (lines > 1) {
            l->set_lines(lines);
            l->set_ellipsize(Pango::EllipsizeMode::END);
        }
    }
    return l;
}

Gtk::Box* vbox(int spacing) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, spacing);
    box->set_halign(Gtk::Align::FILL);
    return box;
}

} // namespace

LinkPreviewImage::Sources pageImageSources(WebKitPage& page) {
    auto view = Platform::GRef<WebKitWebView>::retain(page.webView());
    std::optional<ProxyConfiguration> proxy;
    if (page.dataStore())
        proxy = page.dataStore()->proxy();
    return {[view](std::string url) { return fetchInPage(view, std::move(url)); },
            [proxy](std::string url) {
                auto through = proxyFor(url, proxy);
                return fetchPreviewImage(std::move(url), std::move(through));
            }};
}

Platform::Task<std::optional<std::vector<uint8_t>>>
fetchPreviewImage(std::string url, std::optional<ProxyConfiguration> proxy) {
    auto session = Platform::adoptGRef(soup_session_new());
    if (proxy) {
        std::vector<const char*> ignore;
        for (const auto& host : proxy->ignoreHosts)
            ignore.push_back(host.c_str());
        ignore.push_back(nullptr);
        auto resolver =
            Platform::adoptGRef(g_simple_proxy_resolver_new(proxy->url.c_str(), (gchar**)ignore.data()));
        soup_session_set_proxy_resolver(session.get(), G_PROXY_RESOLVER(resolver.get()));
    }
    auto message = Platform::adoptGRef(soup_message_new("GET", url.c_str()));
    if (!message)
        co_return std::nullopt;
    auto sent = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, nullptr, callback, data);
    });
    auto stream = Platform::adoptGRef(soup_session_send_finish(session.get(), sent.get(), nullptr));
    if (!stream || soup_message_get_status(message.get()) != SOUP_STATUS_OK)
        co_return std::nullopt;
    std::vector<uint8_t> body;
    for (;;) {
        auto read = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            g_input_stream_read_bytes_async(stream.get(), 64 * 1024, G_PRIORITY_DEFAULT, nullptr, callback,
                                            data);
        });
        auto chunk = Platform::adoptGRef(g_input_stream_read_bytes_finish(stream.get(), read.get(), nullptr));
        if (!chunk)
            co_return std::nullopt;
        gsize size = 0;
        auto* bytes = static_cast<const uint8_t*>(g_bytes_get_data(chunk.get(), &size));
        if (size == 0)
            break;
        // A body past the limit is not read to its end: it counts as failed.
        if (body.size() + size > maxPreviewImageBytes)
            co_return std::nullopt;
        body.insert(body.end(), bytes, bytes + size);
    }
    co_return body;
}

Glib::RefPtr<Gdk::Texture> decodePreviewImage(const std::vector<uint8_t>& bytes) {
    if (bytes.empty())
        return {};
    auto loader = Platform::adoptGRef(gdk_pixbuf_loader_new());
    bool tooLarge = false;
    // A size of 0 × 0 tells the decoder to stop before it allocates pixels.
    g_signal_connect(loader.get(), "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer flag) {
                         if (w > maxPreviewImageSide || h > maxPreviewImageSide || w <= 0 || h <= 0) {
                             *static_cast<bool*>(flag) = true;
                             gdk_pixbuf_loader_set_size(l, 0, 0);
                         }
                     }),
                     &tooLarge);
    bool written = true;
    for (size_t offset = 0; offset < bytes.size() && written && !tooLarge; offset += 64 * 1024) {
        size_t n = std::min<size_t>(64 * 1024, bytes.size() - offset);
        written = gdk_pixbuf_loader_write(loader.get(), bytes.data() + offset, n, nullptr);
    }
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (tooLarge || !written || !closed)
        return {};
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf)
        return {};
    return Glib::wrap(gdk_texture_new_for_pixbuf(pixbuf));
}

LinkPreviews::LinkPreviews(const SearchReport& report, WebKitPage& page)
    : LinkPreviews(report, page.favicon(), pageImageSources(page)) {}

LinkPreviews::LinkPreviews(const SearchReport& report, std::optional<std::vector<uint8_t>> favicon,
                           LinkPreviewImage::Sources sources)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 18), m_report(report), m_favicon(std::move(favicon)),
      m_image(std::make_unique<LinkPreviewImage>(std::move(sources))) {
    TextStyles::install();
    if (auto parsed = Platform::WebURL::parse(m_report.preview.url))
        m_host = parsed->host;
    set_halign(Gtk::Align::FILL);
    m_image->onChange = [this] {
        m_texture = m_image->image() ? decodePreviewImage(*m_image->image()) : Glib::RefPtr<Gdk::Texture>();
        render();
    };
    render();
    m_image->start(m_report.preview.image);
}

LinkPreviews::~LinkPreviews() {
    m_image->onChange = nullptr;
    m_image->stop();
}

std::optional<std::string> LinkPreviews::noticeText() const {
    if (!m_notice || !m_notice->get_visible())
        return std::nullopt;
    return m_notice->get_text().raw();
}

void LinkPreviews::render() {
    while (auto* child = get_first_child())
        remove(*child);
    m_notice = nullptr;

    if (auto text = imageNotice(m_report.preview.image.has_value(), m_image->failed())) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        row->add_css_class("fenwix-notice");
        row->add_css_class("caption");
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(SymbolIcons::iconName("exclamationmark.triangle.fill"));
        row->append(*icon);
        m_notice = label(std::string(*text), {"caption"});
        row->append(*m_notice);
        append(*row);
    }
    const XCardForm form = xCard();
    append(*section("iMessage", iMessageCard(), 300, true));
    append(*section("X", xCard(form.large), 420, true));
    append(*section("Facebook", facebookCard(), 420, true));
    append(*section("LinkedIn", linkedInCard(), 420, true));
    append(*section("Slack", slackAttachment(), 420, false));

    auto* tags = vbox(6);
    tags->append(*label("Tags", {"caption-heading", "dim-label"}));
    tags->append(*tagList());
    append(*tags);
}

Gtk::Widget* LinkPreviews::section(const char* header, Gtk::Widget* card, int maxWidth, bool centred) {
    auto* box = vbox(6);
    box->append(*label(header, {"caption-heading", "dim-label"}));
    GtkWidget* clamp = adw_clamp_new();
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), maxWidth);
    adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), maxWidth);
    adw_clamp_set_child(ADW_CLAMP(clamp), card->gobj());
    card->set_halign(centred ? Gtk::Align::FILL : Gtk::Align::START);
    gtk_widget_set_halign(clamp, centred ? GTK_ALIGN_CENTER : GTK_ALIGN_START);
    gtk_widget_set_hexpand(clamp, true);
    gtk_box_append(GTK_BOX(box->gobj()), clamp);
    // The clamp keeps the card to its width; centred cards still take it all.
    if (centred)
        gtk_widget_set_halign(clamp, GTK_ALIGN_FILL);
    return box;
}

Gtk::Widget* LinkPreviews::imageArea(double ratio, int width) {
    auto* frame = Gtk::make_managed<Gtk::AspectFrame>(Gtk::Align::FILL, Gtk::Align::FILL,
                                                      static_cast<float>(ratio), false);
    frame->set_hexpand(true);
    // The frame keeps the ratio inside the height that the card's width gives it.
    frame->set_size_request(-1, static_cast<int>(width / ratio + 0.5));
    if (m_texture) {
        auto* picture = Gtk::make_managed<Gtk::Picture>();
        picture->set_paintable(m_texture);
        picture->set_content_fit(Gtk::ContentFit::COVER);
        picture->set_can_shrink(true);
        picture->add_css_class("fenwix-preview-image");
        frame->set_child(*picture);
    } else {
        auto* placeholder = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
        placeholder->add_css_class("fenwix-image-placeholder");
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name(SymbolIcons::iconName("photo"));
        icon->add_css_class("dim-label");
        icon->set_vexpand(true);
        icon->set_valign(Gtk::Align::CENTER);
        icon->set_halign(Gtk::Align::CENTER);
        placeholder->append(*icon);
        placeholder->set_hexpand(true);
        placeholder->set_vexpand(true);
        frame->set_child(*placeholder);
    }
    return frame;
}

Gtk::Widget* LinkPreviews::titleAndHost(const char* fontClass) {
    auto* box = vbox(2);
    box->append(*label(m_report.preview.title, {fontClass, "semibold"}, 2));
    box->append(*label(m_host, {"caption", "dim-label"}));
    return box;
}

Gtk::Widget* LinkPreviews::favicon(int size) {
    auto* icon = Gtk::make_managed<FaviconImage>(SymbolIcons::iconName("globe"), size);
    icon->setData(m_favicon);
    return icon;
}

Gtk::Widget* LinkPreviews::iMessageCard() {
    auto* card = vbox(0);
    card->add_css_class("fenwix-card-round16");
    card->set_overflow(Gtk::Overflow::HIDDEN);
    const bool hasImage = m_report.preview.image.has_value();
    if (hasImage)
        card->append(*imageArea(1.91, 300));
    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    bar->add_css_class("fenwix-card-bar60");
    auto* text = titleAndHost("subheadline");
    text->set_hexpand(true);
    text->set_margin(10);
    bar->append(*text);
    if (!hasImage) {
        auto* icon = favicon(36);
        icon->set_margin_end(10);
        bar->append(*icon);
    }
    card->append(*bar);
    return card;
}

Gtk::Widget* LinkPreviews::xCard(bool large) {
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    auto* card = vbox(0);
    card->add_css_class("fenwix-card-round14");
    card->set_overflow(Gtk::Overflow::HIDDEN);
    if (large) {
        auto* layered = Gtk::make_managed<Gtk::Overlay>();
        layered->set_child(*imageArea(1.91, 420));
        auto* host = label(m_host, {"caption2", "fenwix-x-host"});
        host->set_halign(Gtk::Align::START);
        host->set_valign(Gtk::Align::END);
        host->set_margin(8);
        layered->add_overlay(*host);
        card->append(*layered);
    } else {
        card->add_css_class("fenwix-card-outline");
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
        // A square of the card's nominal width: a height left to the row would
        // shrink the square and leave a gap beside it.
        auto* image = imageArea(1, 110);
        image->set_size_request(110, 110);
        // The picture's natural width is the image's own: clamped, the area stays 110 wide.
        GtkWidget* clamp = adw_clamp_new();
        adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 110);
        adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), 110);
        adw_clamp_set_child(ADW_CLAMP(clamp), image->gobj());
        gtk_widget_set_hexpand(clamp, false);
        gtk_box_append(GTK_BOX(row->gobj()), clamp);
        auto* text = vbox(2);
        text->set_margin(10);
        text->set_hexpand(true);
        text->set_valign(Gtk::Align::CENTER);
        text->append(*label(m_host, {"caption", "dim-label"}, 1));
        text->append(*label(m_report.preview.title, {"callout"}, 1));
        text->append(*label(m_report.preview.description, {"caption", "dim-label"}, 2));
        row->append(*text);
        card->append(*row);
    }
    overlay->set_child(*card);
    if (xCard().note) {
        auto* note = label(std::string(xCardNote), {"caption2", "dim-label"});
        note->set_halign(Gtk::Align::END);
        note->set_valign(Gtk::Align::START);
        note->set_margin(4);
        note->set_name("x-card-note");
        overlay->add_overlay(*note);
    }
    return overlay;
}

Gtk::Widget* LinkPreviews::facebookCard() {
    auto* card = vbox(0);
    card->append(*imageArea(1.91, 420));
    auto* text = vbox(2);
    text->add_css_class("fenwix-card-bar50");
    auto* inner = vbox(2);
    inner->set_margin(10);
    inner->append(*label(Platform::Unicode::uppercased(m_host), {"caption2", "dim-label"}, 1));
    inner->append(*label(m_report.preview.title, {"callout", "semibold"}, 2));
    inner->append(*label(m_report.preview.description, {"caption", "dim-label"}, 1));
    text->append(*inner);
    card->append(*text);
    return card;
}

Gtk::Widget* LinkPreviews::linkedInCard() {
    auto* card = vbox(0);
    card->append(*imageArea(1.91, 420));
    auto* text = vbox(0);
    text->add_css_class("fenwix-card-bar35");
    auto* inner = titleAndHost("callout");
    inner->set_margin(10);
    text->append(*inner);
    card->append(*text);
    return card;
}

Gtk::Widget* LinkPreviews::slackAttachment() {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    bar->add_css_class("fenwix-slack-bar");
    bar->set_size_request(4, -1);
    row->append(*bar);
    auto* column = vbox(4);
    column->set_hexpand(true);
    auto* site = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    site->append(*favicon(14));
    site->append(*label(m_report.preview.siteName, {"caption", "semibold"}));
    column->append(*site);
    column->append(*label(m_report.preview.title, {"callout", "semibold", "accent"}));
    if (!m_report.preview.description.empty()) {
        auto* description = label(m_report.preview.description, {"caption"}, 3);
        description->set_name("slack-description");
        column->append(*description);
    }
    if (m_report.preview.image) {
        GtkWidget* clamp = adw_clamp_new();
        adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 300);
        adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), 300);
        gtk_widget_set_halign(clamp, GTK_ALIGN_START);
        auto* image = imageArea(1.91, 300);
        image->add_css_class("fenwix-slack-image");
        image->set_overflow(Gtk::Overflow::HIDDEN);
        adw_clamp_set_child(ADW_CLAMP(clamp), image->gobj());
        gtk_box_append(GTK_BOX(column->gobj()), clamp);
    }
    row->append(*column);
    return row;
}

Gtk::Widget* LinkPreviews::tagList() {
    auto* list = vbox(3);
    if (m_report.socialTags.empty())
        list->append(*label(std::string(noTagsText), {"dim-label"}));
    for (const auto& line : tagLines(m_report.socialTags)) {
        auto* l = label("", {"caption", "monospace"});
        Platform::GOwnedString name(g_markup_escape_text(line.name.c_str(), -1));
        Platform::GOwnedString value(g_markup_escape_text(line.value.c_str(), -1));
        l->set_markup(std::string("<span alpha=\"55%\">") + name.get() + "</span>" + value.get());
        l->set_selectable(true);
        list->append(*l);
    }
    return list;
}

} // namespace Fenwix
