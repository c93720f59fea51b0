#include "FenwixBrowserKit/Downloads/DownloadBanner.h"

#include <algorithm>

#include "FenwixBrowserKit/Widgets/AccessibleLabel.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {
namespace {

constexpr const char* DismissTitle = "Dismiss";
constexpr const char* DismissSymbol = "xmark";

} // namespace

DownloadBanner::DownloadBanner(DownloadCenter& center, Platform::Clock& clock)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 8), m_context{center, clock, nullptr, {}},
      m_text(Gtk::Orientation::VERTICAL, 2), m_detail(false), m_actions(m_context, true) {
    installDownloadStyles();
    add_css_class("fenwix-download-banner");
    m_name.set_xalign(0);
    m_name.set_single_line_mode(true);
    m_name.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    m_name.add_css_class("fenwix-subheadline");
    m_text.set_hexpand(true);
    m_text.set_valign(Gtk::Align::CENTER);
    m_text.append(m_name);
    m_text.append(m_detail);
    m_dismiss.set_icon_name(SymbolIcons::iconName(DismissSymbol));
    m_dismiss.add_css_class("flat");
    m_dismiss.set_valign(Gtk::Align::CENTER);
    setAccessibleLabel(m_dismiss, DismissTitle);
    m_dismiss.signal_clicked().connect([this] { m_context.center.dismissBanner(); });
    append(m_icon);
    append(m_text);
    append(m_actions);
    append(m_dismiss);

    center.signalItemsChanged().connect(sigc::mem_fun(*this, &DownloadBanner::sync));
    center.signalBannerChanged().connect(sigc::mem_fun(*this, &DownloadBanner::sync));
    sync();
}

void DownloadBanner::sync() {
    const auto& center = m_context.center;
    m_item.reset();
    if (const auto& id = center.bannerID()) {
        auto it = std::find_if(center.items().begin(), center.items().end(),
                               [&](const DownloadCenter::Item& item) { return item.id == *id; });
        if (it != center.items().end())
            m_item = *it;
    }
    set_visible(m_item.has_value());
    if (!m_item)
        return;
    m_icon.update(*m_item);
    m_name.set_text(m_item->name);
    m_detail.update(*m_item, m_context.clock.date());
    m_actions.update(*m_item);
}

} // namespace Fenwix
