#include "FenwixBrowserKit/Search/SearchPanel.h"

#include <gtk/gtk.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>
#include <webkit/webkit.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Search/LinkPreviews.h"
#include "FenwixBrowserKit/Search/SearchReportMake.h"
#include "FenwixBrowserKit/Search/SearchReportTexts.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "FenwixBrowserKit/Widgets/TextStyles.h"

namespace Fenwix {

namespace {

int indexOf(SearchSection section) {
    return static_cast<int>(section);
}

} // namespace

SearchPanel::SearchPanel(WebKitPage& page)
    : SearchPanel(page, [&page]() { return makeSearchReport(page); }) {}

SearchPanel::SearchPanel(WebKitPage& page, SearchPanelModel::Make make)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), m_page(page),
      m_model(std::make_unique<SearchPanelModel>(std::move(make))),
      m_picker(Gtk::Orientation::HORIZONTAL, 0) {
    TextStyles::install();
    add_css_class("fenwix-search-panel");

    // Linked toggle buttons are GTK's segmented control.
    m_picker.add_css_class("linked");
    m_picker.set_halign(Gtk::Align::CENTER);
    m_picker.set_margin(12);
    m_picker.set_homogeneous(true);
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_picker.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Section",
                                   -1);
    for (SearchSection section : searchSections) {
        auto& button = m_buttons[indexOf(section)];
        button.set_label(std::string(rawValue(section)));
        if (indexOf(section) > 0)
            button.set_group(m_buttons[0]);
        button.signal_toggled().connect([this, section] {
            if (!m_syncing && m_buttons[indexOf(section)].get_active())
                m_model->setSection(section);
        });
        m_picker.append(button);
    }
    append(m_picker);
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    m_scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_scroller.set_vexpand(true);
    append(m_scroller);

    m_model->onChange = [this] { render(); };
    m_connections.add(m_page.signalChanged().connect([this](PageField field) {
        if (field == PageField::Url || field == PageField::IsLoading)
            m_model->pageChanged(m_page.url(), loadingNow());
    }));
    signal_map().connect(sigc::mem_fun(*this, &SearchPanel::onMapped));
    signal_unmap().connect(sigc::mem_fun(*this, &SearchPanel::onUnmapped));
    render();
}

SearchPanel::~SearchPanel() {
    m_connections.clear();
    m_model->onChange = nullptr;
}

bool SearchPanel::loadingNow() const {
    // The view's own state: the page's fields change one after the other,
    // its address before its loading flag.
    return webkit_web_view_is_loading(m_page.webView());
}

Gtk::ToggleButton& SearchPanel::sectionButton(SearchSection section) {
    return m_buttons[indexOf(section)];
}

void SearchPanel::onMapped() {
    // Every showing starts afresh, as a new panel would.
    m_model->setSection(SearchSection::search);
    m_model->shown(m_page.url(), loadingNow());
}

void SearchPanel::onUnmapped() {
    m_model->hidden();
    m_scroller.unset_child();
    m_previews = nullptr;
    m_content = nullptr;
}

Gtk::Widget* SearchPanel::checkRow(const SearchReport::Check& check) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->set_halign(Gtk::Align::FILL);
    const auto look = checkStatusLook(check.status);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(SymbolIcons::iconName(look.symbol));
    icon->add_css_class(std::string(look.cssClass));
    icon->set_valign(Gtk::Align::START);
    icon->set_margin_top(1);
    row->append(*icon);

    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    texts->set_hexpand(true);
    auto* title = Gtk::make_managed<Gtk::Label>(check.title);
    title->add_css_class("callout");
    title->add_css_class("medium");
    auto* detail = Gtk::make_managed<Gtk::Label>(check.detail);
    detail->add_css_class("caption");
    detail->add_css_class("dim-label");
    detail->set_selectable(true);
    for (auto* label : {title, detail}) {
        label->set_wrap(true);
        label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        label->set_xalign(0);
        label->set_halign(Gtk::Align::START);
        texts->append(*label);
    }
    row->append(*texts);
    // Read as one element: the status, then the title and the detail.
    gtk_accessible_update_property(GTK_ACCESSIBLE(row->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   (check.title + ". " + check.detail).c_str(), -1);
    return row;
}

void SearchPanel::render() {
    m_syncing = true;
    m_buttons[indexOf(m_model->section())].set_active(true);
    m_syncing = false;

    m_previews = nullptr;
    Gtk::Widget* content = nullptr;
    if (const auto& report = m_model->report()) {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
        switch (m_model->section()) {
        case SearchSection::search:
        case SearchSection::answers:
            for (const auto& check :
                 m_model->section() == SearchSection::search ? report->search : report->answers)
                box->append(*checkRow(check));
            break;
        case SearchSection::previews:
            m_previews = Gtk::make_managed<LinkPreviews>(*report, m_page);
            box->append(*m_previews);
            break;
        }
        content = box;
    } else if (const auto& problem = m_model->problem()) {
        auto* label = Gtk::make_managed<Gtk::Label>(*problem);
        label->add_css_class("dim-label");
        label->set_wrap(true);
        label->set_xalign(0);
        label->set_margin(8);
        content = label;
    } else {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
        box->set_margin(40);
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_spinning(true);
        spinner->set_halign(Gtk::Align::CENTER);
        box->append(*spinner);
        if (m_model->waitingForPage()) {
            auto* label = Gtk::make_managed<Gtk::Label>(std::string(SearchReportTexts::LoadingPage));
            label->add_css_class("dim-label");
            label->set_wrap(true);
            box->append(*label);
        }
        content = box;
    }
    if (m_model->report() || m_model->problem())
        content->set_margin(12);
    content->set_halign(Gtk::Align::FILL);
    content->set_valign(Gtk::Align::START);
    m_scroller.set_child(*content);
    m_content = content;
}

} // namespace Fenwix
