#include "FenwixBrowserKit/Page/FaviconImage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdkmm/texture.h>
#include <gtkmm/cssprovider.h>

#include "Platform/GLibPtr.h"

namespace Fenwix {

namespace {

constexpr const char* CssClass = "fenwix-favicon";
constexpr const char* Css = ".fenwix-favicon { border-radius: 3px; }";

// Any format that the image loaders know (ICO, PNG, GIF, JPEG, SVG…); none when the bytes are no image.
Glib::RefPtr<Gdk::Texture> textureFrom(const std::vector<uint8_t>& data) {
    if (data.empty())
        return {};
    auto loader = Platform::adoptGRef(gdk_pixbuf_loader_new());
    bool written = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), nullptr);
    bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed)
        return {};
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf)
        return {};
    return Glib::wrap(gdk_texture_new_for_pixbuf(pixbuf));
}

} // namespace

FaviconImage::FaviconImage(std::string fallbackIconName) : m_fallback(std::move(fallbackIconName)) {
    add_css_class(CssClass);
    // The rounded corners clip the icon drawn inside.
    set_overflow(Gtk::Overflow::HIDDEN);
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(Css);
    get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    m_picture.set_content_fit(Gtk::ContentFit::CONTAIN);
    m_picture.set_can_shrink(true);
    m_picture.set_hexpand(true);
    m_picture.set_vexpand(true);
    m_symbol.add_css_class("dim-label");
    m_symbol.set_hexpand(true);
    m_symbol.set_vexpand(true);
    append(m_picture);
    append(m_symbol);
    setData(std::nullopt);
}

FaviconImage::FaviconImage(std::string fallbackIconName, int side)
    : FaviconImage(std::move(fallbackIconName)) {
    set_size_request(side, side);
    set_valign(Gtk::Align::CENTER);
    set_hexpand(false);
    set_vexpand(false);
}

void FaviconImage::setData(const std::optional<std::vector<uint8_t>>& data) {
    if (m_shown && m_data == data)
        return;
    m_shown = true;
    m_data = data;
    auto texture = data ? textureFrom(*data) : Glib::RefPtr<Gdk::Texture>();
    m_picture.set_paintable(texture);
    m_picture.set_visible(bool(texture));
    m_symbol.set_from_icon_name(m_fallback);
    m_symbol.set_visible(!texture);
}

void FaviconImage::setFallback(const std::string& iconName) {
    if (m_fallback == iconName)
        return;
    m_fallback = iconName;
    m_symbol.set_from_icon_name(m_fallback);
}

} // namespace Fenwix
