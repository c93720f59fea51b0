#include "Fenwix_Browser/Windows/MacMenuButton.h"

#include <gtkmm/popovermenu.h>

#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Platform/GLibPtr.h"

namespace Fenwix {

MacMenuButton::MacMenuButton(MacMenu::Dependencies dependencies) : m_menu(std::move(dependencies)) {
    // A Mac's name is shown as it is: no mnemonic, whatever it holds.
    m_title.set_use_underline(false);
    m_face.append(m_icon);
    m_face.append(m_title);
    set_child(m_face);
    set_tooltip_text(MacMenu::Tooltip);
    insert_action_group(MacMenu::ActionPrefix, m_menu.actions());
    set_menu_model(m_menu.menu());
    m_menu.signalChanged().connect(sigc::mem_fun(*this, &MacMenuButton::refresh));
    refresh();
}

void MacMenuButton::refresh() {
    m_title.set_text(m_menu.title());
    m_icon.set_from_icon_name(SymbolIcons::iconName(m_menu.symbol()));
    placeRows();
}

namespace {

std::string stringAttribute(const Glib::RefPtr<Gio::MenuModel>& model, int index, const char* name) {
    auto value = Platform::adoptGRef(
        g_menu_model_get_item_attribute_value(model->gobj(), index, name, G_VARIANT_TYPE_STRING));
    if (!value)
        return {};
    return g_variant_get_string(value.get(), nullptr);
}

} // namespace

void MacMenuButton::placeRows() {
    // The rows of the previous model went with its menu items.
    m_rows.clear();
    auto* popover = dynamic_cast<Gtk::PopoverMenu*>(get_popover());
    if (!popover)
        return;
    const std::string chosen = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(
                                   m_menu.actions()->lookup_action("choose")->get_state_variant())
                                   .get();
    auto model = m_menu.menu();
    for (int s = 0; s < model->get_n_items(); ++s) {
        auto section = model->get_item_link(s, Gio::MenuModel::Link::SECTION);
        for (int i = 0; section && i < section->get_n_items(); ++i) {
            const std::string id = stringAttribute(section, i, "custom");
            if (id.empty())
                continue;
            const std::string target = stringAttribute(section, i, "target");
            Row row;
            row.button = Gtk::make_managed<Gtk::Button>();
            row.button->add_css_class("flat");
            gtk_actionable_set_action_name(GTK_ACTIONABLE(row.button->gobj()),
                                           stringAttribute(section, i, "action").c_str());
            gtk_actionable_set_action_target_value(GTK_ACTIONABLE(row.button->gobj()),
                                                   g_variant_new_string(target.c_str()));
            auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
            row.symbol = Gtk::make_managed<Gtk::Image>();
            row.symbol->set_from_icon_name(SymbolIcons::iconName(stringAttribute(section, i, "symbol")));
            line->append(*row.symbol);
            // The menu's label, whose underscores are doubled for the mnemonic reading.
            row.title = Gtk::make_managed<Gtk::Label>();
            row.title->set_text_with_mnemonic(stringAttribute(section, i, "label"));
            row.title->set_xalign(0);
            // A menu row's weight, not a button's.
            Pango::AttrList weight;
            auto normal = Pango::Attribute::create_attr_weight(Pango::Weight::NORMAL);
            weight.insert(normal);
            row.title->set_attributes(weight);
            row.title->set_hexpand(true);
            line->append(*row.title);
            row.mark = Gtk::make_managed<Gtk::Image>();
            row.mark->set_from_icon_name("object-select-symbolic");
            // Hidden but in place: the titles line up whichever row is chosen.
            row.mark->set_opacity(target == chosen ? 1.0 : 0.0);
            gtk_accessible_update_state(
                GTK_ACCESSIBLE(row.button->gobj()), GTK_ACCESSIBLE_STATE_CHECKED,
                target == chosen ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
            line->append(*row.mark);
            row.button->set_child(*line);
            row.button->signal_clicked().connect([popover] { popover->popdown(); });
            if (popover->add_child(*row.button, id))
                m_rows.push_back(row);
            else
                delete row.button; // never placed, so never owned by a parent
        }
    }
}

} // namespace Fenwix
