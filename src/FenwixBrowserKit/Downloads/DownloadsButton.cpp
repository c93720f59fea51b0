#include "FenwixBrowserKit/Downloads/DownloadsButton.h"

#include <cmath>

#include "FenwixBrowserKit/Shell/BrowserCommandKeys.h"
#include "FenwixBrowserKit/Widgets/AccessibleLabel.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {
namespace {

constexpr const char* Title = "Downloads";
constexpr const char* Symbol = "arrow.down.circle";
// The shortcut is bound by the window; the button only names it.
constexpr int PopoverWidth = 420;
constexpr int PopoverHeight = 380;
constexpr int RingSize = 16;

} // namespace

ProgressRing::ProgressRing() {
    set_content_width(RingSize);
    set_content_height(RingSize);
    set_valign(Gtk::Align::CENTER);
    set_draw_func(sigc::mem_fun(*this, &ProgressRing::draw));
}

void ProgressRing::setFraction(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == m_fraction)
        return;
    m_fraction = fraction;
    queue_draw();
}

void ProgressRing::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    Gdk::RGBA colour = get_style_context()->get_color();
    double lineWidth = 2;
    double radius = std::min(width, height) / 2.0 - lineWidth;
    double cx = width / 2.0, cy = height / 2.0;
    cr->set_line_width(lineWidth);
    cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), colour.get_alpha() * 0.25);
    cr->arc(cx, cy, radius, 0, 2 * M_PI);
    cr->stroke();
    if (m_fraction <= 0)
        return;
    cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), colour.get_alpha());
    cr->arc(cx, cy, radius, -M_PI / 2, -M_PI / 2 + 2 * M_PI * m_fraction);
    cr->stroke();
}

DownloadsButton::DownloadsButton(DownloadCenter& center, WebKitDownloads* downloads, WebViewProvider webView,
                                 Platform::Clock& clock)
    : m_center(center), m_label(Gtk::Orientation::HORIZONTAL),
      m_list(center, downloads, std::move(webView), clock) {
    m_symbol.set_from_icon_name(SymbolIcons::iconName(Symbol));
    m_label.append(m_symbol);
    m_label.append(m_ring);
    set_child(m_label);
    set_tooltip_text(shortcutHelp("Downloads", CommandID::Downloads));
    setAccessibleLabel(*this, Title);
    add_css_class("flat");

    m_list.set_size_request(PopoverWidth, PopoverHeight);
    m_popover.set_child(m_list);
    m_popover.set_position(Gtk::PositionType::BOTTOM);
    set_popover(m_popover);

    center.signalItemsChanged().connect(sigc::mem_fun(*this, &DownloadsButton::sync));
    sync();
}

void DownloadsButton::setShowing(bool showing) {
    if (showing)
        popup();
    else
        popdown();
}

void DownloadsButton::sync() {
    bool downloading = m_center.isDownloading();
    m_symbol.set_visible(!downloading);
    m_ring.set_visible(downloading);
    m_ring.setFraction(DownloadModel::overallProgress(m_center.items()));
}

} // namespace Fenwix
