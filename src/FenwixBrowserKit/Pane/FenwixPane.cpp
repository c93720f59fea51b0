#include "FenwixBrowserKit/Pane/FenwixPane.h"

#include <gtk/gtk.h>
#include <gtkmm/label.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Pane/BlockingView.h"
#include "FenwixBrowserKit/Pane/ServerLogView.h"
#include "FenwixBrowserKit/Pane/VitalsView.h"
#include "FenwixBrowserKit/Widgets/DisplayStyle.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {

namespace {

// The pane's smaller text (a callout's size beside the page's) and compact segments.
constexpr const char* PaneStyle = R"css(
.fenwix-pane { font-size: 0.92em; }
.fenwix-pane .section-picker > button { padding: 2px 5px; min-height: 24px; }
.fenwix-pane .pane-hide { padding: 2px 4px; min-height: 24px; min-width: 24px; }
)css";

void installPaneStyle() {
    addDisplayStyle(PaneStyle);
}

} // namespace

FenwixPane::FenwixPane(WebKitPage& page, Platform::Clock& clock)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), m_page(page), m_clock(clock),
      m_header(Gtk::Orientation::HORIZONTAL, 6), m_picker(Gtk::Orientation::HORIZONTAL, 0),
      m_divider(Gtk::Orientation::HORIZONTAL) {
    installPaneStyle();
    add_css_class("fenwix-pane");
    set_size_request(MinimumWidth, -1);
    m_header.set_margin_start(8);
    m_header.set_margin_end(8);
    m_header.set_margin_top(5);
    m_header.set_margin_bottom(5);

    // Linked toggle buttons in one group read as one segmented control.
    m_picker.add_css_class("linked");
    m_picker.add_css_class("section-picker");
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_picker.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Section",
                                   -1);
    for (PaneSection section : AllPaneSections) {
        auto& segment = sectionButton(section);
        // A label that may shorten, so that the picker fits the pane at its narrowest.
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_text(std::string(paneSectionLabel(section)));
        label->set_ellipsize(Pango::EllipsizeMode::END);
        segment.set_child(*label);
        if (section != AllPaneSections.front())
            segment.set_group(sectionButton(AllPaneSections.front()));
        segment.set_active(section == m_section);
        segment.signal_toggled().connect([this, section] {
            if (sectionButton(section).get_active())
                choose(section);
        });
        m_picker.append(segment);
    }
    m_picker.set_hexpand(false);
    m_header.append(m_picker);
    m_flexible.set_hexpand(true);
    m_header.append(m_flexible);
    m_hide.set_icon_name(SymbolIcons::iconName("xmark"));
    m_hide.set_tooltip_text("Hide");
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_hide.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Hide", -1);
    m_hide.set_has_frame(false);
    m_hide.add_css_class("pane-hide");
    m_hide.signal_clicked().connect([this] { m_page.tools().setFenwixPaneVisible(false); });
    m_header.append(m_hide);
    append(m_header);
    append(m_divider);
    showSection();
}

FenwixPane::~FenwixPane() = default;

void FenwixPane::choose(PaneSection section) {
    if (section == m_section && m_view)
        return;
    m_section = section;
    if (!sectionButton(section).get_active())
        sectionButton(section).set_active(true);
    showSection();
}

void FenwixPane::showSection() {
    if (m_view) {
        remove(*m_view);
        m_view.reset();
    }
    switch (m_section) {
    case PaneSection::Server:
        m_view = std::make_unique<ServerLogView>(m_page);
        break;
    case PaneSection::Vitals:
        m_view = std::make_unique<VitalsView>(m_page, m_clock);
        break;
    case PaneSection::Blocking:
        m_view = std::make_unique<BlockingView>(m_page);
        break;
    }
    m_view->set_vexpand(true);
    append(*m_view);
}

ServerLogView* FenwixPane::serverLogView() const {
    return dynamic_cast<ServerLogView*>(m_view.get());
}

VitalsView* FenwixPane::vitalsView() const {
    return dynamic_cast<VitalsView*>(m_view.get());
}

BlockingView* FenwixPane::blockingView() const {
    return dynamic_cast<BlockingView*>(m_view.get());
}

} // namespace Fenwix
