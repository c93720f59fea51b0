#include "Fenwix_Browser/Windows/MacMenu.h"

#include <algorithm>

#include "FenwixBrowserKit/Links/PairedFenwix.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Shell/MenuLabel.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSession.h"

namespace Fenwix {

namespace {

// The state of the choice while no listed destination is chosen: no row has it.
constexpr const char* NoChosenRow = "";

std::string quoted(const std::string& name) {
    return "\u201C" + name + "\u201D";
}

Glib::RefPtr<Gio::MenuItem> button(const std::string& label, const std::string& action) {
    return Gio::MenuItem::create(menuLabel(label), std::string(MacMenu::ActionPrefix) + "." + action);
}

Glib::RefPtr<Gio::MenuItem> row(const Destination& destination, const char* symbol, unsigned generation) {
    auto item = Gio::MenuItem::create(menuLabel(destination.displayName()), "");
    item->set_action_and_target(std::string(MacMenu::ActionPrefix) + ".choose",
                                Glib::Variant<Glib::ustring>::create(destination.id()));
    item->set_attribute_value("symbol", Glib::Variant<Glib::ustring>::create(symbol));
    // GTK's menus draw a row's icon only when it has no text: the menu button
    // puts a row of its own, with the symbol and the mark, in this place. GTK
    // 4.8 keeps the names of places a rebuilt menu dropped, so each build's are new.
    item->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(
                                            "row-" + std::to_string(generation) + "-" + destination.id()));
    return item;
}

const char* symbolOf(const Destination& destination) {
    switch (destination.kind()) {
    case Destination::Kind::ThisMac:
        return "laptopcomputer";
    case Destination::Kind::Paired:
        return "qrcode";
    case Destination::Kind::Machine:
        return "desktopcomputer";
    }
    return "desktopcomputer";
}

} // namespace

std::optional<std::string> MacMenu::routingLine(const Destination& chosen, const DevBrowser* browser) {
    const PairedMac* mac = chosen.pairedPayload();
    if (!mac || !browser)
        return std::nullopt;
    auto* link = dynamic_cast<PairedFenwix*>(&browser->link());
    if (!link)
        return std::nullopt;
    auto policy = link->proxyPolicy();
    if (!policy)
        return std::nullopt;
    const std::string tld = link->info() ? link->info()->tld : std::string("test");
    return "Through " + mac->name + ": " + policy->summary(tld);
}

MacMenu::MacMenu(Dependencies dependencies) : m(std::move(dependencies)) {
    m_menu = Gio::Menu::create();
    m_actions = Gio::SimpleActionGroup::create();
    m_choose = Gio::SimpleAction::create_radio_string("choose", NoChosenRow);
    m_choose->signal_change_state().connect([this](const Glib::VariantBase& value) {
        const auto id = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw();
        for (const auto& destination : m.model.destinations()) {
            if (destination.id() != id)
                continue;
            // The checked row chosen again: nothing changes, nothing reconnects.
            if (m.session.destination() != destination)
                m.session.select(destination);
            return;
        }
    });
    m_actions->add_action(m_choose);
    m_actions->add_action("add", [this] {
        if (m.add)
            m.add();
    });
    m_actions->add_action("edit", [this] {
        const auto& chosen = m.session.destination();
        if (chosen && chosen->machinePayload() && m.edit)
            m.edit(*chosen->machinePayload());
    });
    m_actions->add_action("remove", [this] {
        const auto& chosen = m.session.destination();
        if (chosen && chosen->machinePayload())
            remove(chosen->machinePayload()->id);
    });
    m_actions->add_action("unpair", [this] {
        const auto& chosen = m.session.destination();
        if (chosen && chosen->pairedPayload())
            unpair(*chosen->pairedPayload());
    });
    auto again = [this] { rebuild(); };
    m_connections.add(m.session.signalDestinationChanged().connect(again));
    m_connections.add(m.session.signalBrowserChanged().connect(again));
    m_connections.add(m.model.signalMachinesChanged().connect(again));
    m_connections.add(m.model.signalPairedMacsChanged().connect(again));
    rebuild();
}

std::string MacMenu::title() const {
    const auto& chosen = m.session.destination();
    return chosen ? chosen->displayName() : ChooseAMac;
}

std::string MacMenu::symbol() const {
    const auto& chosen = m.session.destination();
    return chosen ? symbolOf(*chosen) : "desktopcomputer";
}

void MacMenu::rebuild() {
    m_menu->remove_all();
    ++m_generation;
    const auto& chosen = m.session.destination();
    bool listed = false;
    auto note = [&](const Destination& d) { listed = listed || (chosen && *chosen == d); };

    if (m.companionInstalled()) {
        auto section = Gio::Menu::create();
        const auto here = Destination::thisMac();
        section->append_item(row(here, symbolOf(here), m_generation));
        note(here);
        m_menu->append_section(section);
    }
    if (!m.model.pairedMacs().empty()) {
        auto section = Gio::Menu::create();
        for (const auto& mac : m.model.pairedMacs()) {
            const auto d = Destination::paired(mac);
            section->append_item(row(d, symbolOf(d), m_generation));
            note(d);
        }
        m_menu->append_section("Paired", section);
    }
    if (!m.model.machines().empty()) {
        auto section = Gio::Menu::create();
        for (const auto& machine : m.model.machines()) {
            const auto d = Destination::machine(machine);
            section->append_item(row(d, symbolOf(d), m_generation));
            note(d);
        }
        m_menu->append_section("Over SSH", section);
    }
    // Only a destination in the list by equality is checked: an out-of-date value is not.
    const std::string state = listed ? chosen->id() : NoChosenRow;
    m_choose->set_state(Glib::Variant<Glib::ustring>::create(state));

    auto actions = Gio::Menu::create();
    actions->append_item(button("Add Machine\u2026", "add"));
    if (chosen && chosen->machinePayload()) {
        const auto& name = chosen->machinePayload()->name;
        actions->append_item(button("Edit " + quoted(name) + "\u2026", "edit"));
        actions->append_item(button("Remove " + quoted(name), "remove"));
    } else if (chosen && chosen->pairedPayload()) {
        if (auto line = routingLine(*chosen, m.session.browser().get()))
            // No action: an insensitive line of text.
            actions->append_item(Gio::MenuItem::create(menuLabel(*line), "mac.routing-note"));
        actions->append_item(button("Unpair " + quoted(chosen->pairedPayload()->name), "unpair"));
    }
    // The divider before "Add Machine…".
    m_menu->append_section(actions);
    m_changed.emit();
}

void MacMenu::remove(const Platform::Uuid& id) {
    auto machines = m.model.machines();
    std::erase_if(machines, [&](const Machine& machine) { return machine.id == id; });
    m.model.setMachines(std::move(machines));
}

void MacMenu::unpair(const PairedMac& mac) {
    if (m.forget)
        m.forget(mac);
    auto macs = m.model.pairedMacs();
    std::erase_if(macs, [&](const PairedMac& paired) { return paired.deviceId == mac.deviceId; });
    m.model.setPairedMacs(std::move(macs));
}

} // namespace Fenwix
