#include "FenwixBrowserKit/Search/SitesView.h"

#include <gtk/gtk.h>
#include <gtkmm/image.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Page/FaviconImage.h"
#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "FenwixBrowserKit/Widgets/TextStyles.h"

namespace Fenwix {

SitesView::SitesView(FenwixLink& link, std::string tld, std::function<void(const std::string&)> open,
                     AddressSuggestions* suggestions)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), m_suggestions(suggestions),
      m_list(Gtk::Orientation::VERTICAL, 2) {
    TextStyles::install();
    m_model = std::make_unique<SitesPanelModel>(
        link.displayName(), std::move(tld), [&link]() { return link.sites(); }, std::move(open),
        [this] { dismiss(); });
    add_css_class("fenwix-sites-view");

    m_title.set_text(m_model->title());
    m_title.add_css_class("heading");
    m_title.set_margin(10);
    m_title.set_ellipsize(Pango::EllipsizeMode::END);
    append(m_title);

    m_filter.set_placeholder_text("Filter sites");
    m_filter.set_icon_from_icon_name(SymbolIcons::iconName("magnifyingglass"),
                                     Gtk::Entry::IconPosition::PRIMARY);
    m_filter.set_input_hints(Gtk::InputHints::NO_SPELLCHECK);
    m_filter.set_margin_start(10);
    m_filter.set_margin_end(10);
    m_filter.set_margin_bottom(6);
    m_filter.signal_changed().connect([this] { m_model->setQuery(m_filter.get_text().raw()); });
    m_filter.signal_activate().connect([this] { m_model->openOnlyMatch(); });
    m_filter.signal_icon_release().connect([this](Gtk::Entry::IconPosition position) {
        if (position == Gtk::Entry::IconPosition::SECONDARY)
            m_filter.set_text("");
    });
    append(m_filter);
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_vexpand(true);
    m_list.set_margin(6);
    scroller->set_child(m_list);
    overlay->set_child(*scroller);
    m_spinner.set_halign(Gtk::Align::CENTER);
    m_spinner.set_valign(Gtk::Align::CENTER);
    m_spinner.set_size_request(24, 24);
    overlay->add_overlay(m_spinner);
    append(*overlay);

    m_model->onChange = [this] { render(); };
    if (m_suggestions)
        m_iconsChanged = m_suggestions->signalIconsChanged().connect([this] { render(); });
    signal_map().connect([this] { m_model->load(); });
    render();
}

SitesView::~SitesView() {
    m_model->onChange = nullptr;
}

void SitesView::dismiss() {
    for (Gtk::Widget* w = get_parent(); w; w = w->get_parent()) {
        if (auto* popover = dynamic_cast<Gtk::Popover*>(w)) {
            popover->popdown();
            return;
        }
    }
}

void SitesView::render() {
    m_spinner.set_visible(m_model->loading());
    m_spinner.set_spinning(m_model->loading());
    m_filter.set_icon_from_icon_name(m_model->showsClear() ? SymbolIcons::iconName("xmark.circle.fill") : "",
                                     Gtk::Entry::IconPosition::SECONDARY);
    if (m_model->showsClear())
        m_filter.set_icon_tooltip_text("Clear", Gtk::Entry::IconPosition::SECONDARY);

    while (auto* child = m_list.get_first_child())
        m_list.remove(*child);
    m_rows.clear();
    m_message = nullptr;

    if (auto markup = m_model->messageMarkup()) {
        m_message = Gtk::make_managed<Gtk::Label>();
        m_message->set_markup(*markup);
        m_message->add_css_class("dim-label");
        m_message->set_wrap(true);
        m_message->set_xalign(0);
        m_message->set_margin(6);
        m_list.append(*m_message);
    }

    for (const FenwixSite& site : m_model->shownSites()) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_has_frame(false);
        button->add_css_class("flat");
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);

        auto* icon = Gtk::make_managed<FaviconImage>(SymbolIcons::iconName("globe"), 16);
        std::optional<std::vector<uint8_t>> bytes;
        if (m_suggestions) {
            if (auto data = m_suggestions->icon(m_model->address(site)))
                bytes = std::vector<uint8_t>(data->begin(), data->end());
        }
        icon->setData(bytes);
        gtk_accessible_update_state(GTK_ACCESSIBLE(icon->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
        row->append(*icon);

        const bool secure = site.isSecure.value_or(false);
        auto* lock = Gtk::make_managed<Gtk::Image>();
        lock->set_from_icon_name(SymbolIcons::iconName(secure ? "lock.fill" : "lock.open"));
        lock->add_css_class("dim-label");
        lock->add_css_class("caption");
        lock->set_pixel_size(12);
        lock->set_name(secure ? "lock.fill" : "lock.open");
        gtk_accessible_update_property(GTK_ACCESSIBLE(lock->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       secure ? "Secured" : "Not secured", -1);
        lock->set_tooltip_text(secure ? "Secured" : "Not secured");
        row->append(*lock);

        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        texts->set_hexpand(true);
        texts->set_valign(Gtk::Align::CENTER);
        auto* host = Gtk::make_managed<Gtk::Label>(m_model->host(site));
        host->set_xalign(0);
        host->set_ellipsize(Pango::EllipsizeMode::END);
        texts->append(*host);
        if (auto detail = SitesPanelModel::detail(site)) {
            auto* line = Gtk::make_managed<Gtk::Label>(*detail);
            line->add_css_class("caption");
            line->add_css_class("dim-label");
            line->set_xalign(0);
            line->set_single_line_mode(true);
            line->set_ellipsize(Pango::EllipsizeMode::END);
            texts->append(*line);
        }
        row->append(*texts);
        row->set_vexpand(false);
        button->set_child(*row);
        button->set_vexpand(false);
        button->signal_clicked().connect([this, site] { m_model->openSite(site); });
        m_list.append(*button);
        m_rows.push_back(button);
    }
}

} // namespace Fenwix
