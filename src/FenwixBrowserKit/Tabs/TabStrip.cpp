#include "FenwixBrowserKit/Tabs/TabStrip.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <map>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Shell/BrowserCommandKeys.h"
#include "FenwixBrowserKit/Tabs/TabChip.h"
#include "FenwixBrowserKit/Tabs/TabModel.h"
#include "FenwixBrowserKit/Widgets/AccessibleLabel.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {
namespace {

constexpr const char* NewTabSymbol = "plus";

} // namespace

TabStrip::TabStrip(DevBrowser& browser) : Gtk::Box(Gtk::Orientation::VERTICAL, 0), m_browser(browser) {
    installTabStyles();
    add_css_class("fenwix-tab-strip");
    set_hexpand(true);

    m_chips.set_margin_start(8);
    m_chips.set_margin_end(8);
    m_chips.set_margin_top(4);
    m_chips.set_margin_bottom(4);
    m_chips.set_valign(Gtk::Align::CENTER);
    // Each chip gets its natural width; the row scrolls when they do not fit.
    gtk_scrollable_set_hscroll_policy(GTK_SCROLLABLE(m_viewport.gobj()), GTK_SCROLL_NATURAL);
    m_viewport.set_child(m_chips);
    m_scroller.set_child(m_viewport);
    m_scroller.set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
    m_scroller.set_hexpand(true);
    m_scroller.set_propagate_natural_height(true);

    m_newTab.set_icon_name(SymbolIcons::iconName(NewTabSymbol));
    m_newTab.add_css_class("flat");
    m_newTab.set_tooltip_text(shortcutHelp("New tab", CommandID::NewTab));
    m_newTab.set_margin_start(10);
    m_newTab.set_margin_end(10);
    m_newTab.set_valign(Gtk::Align::CENTER);
    setAccessibleLabel(m_newTab, TabModel::NewTabTitle);
    m_newTab.signal_clicked().connect([this] {
        // The window's New Tab, which also puts the focus in the new address
        // field; a strip outside a tabbed view opens the tab itself.
        if (!gtk_widget_activate_action(GTK_WIDGET(m_newTab.gobj()), "tabs.new-tab", nullptr))
            m_browser.openTab(std::nullopt, true, UserOpener, false);
    });

    m_row.append(m_scroller);
    m_row.append(m_newTab);
    append(m_row);
    append(m_separator);

    m_connections.add(m_browser.signalTabsChanged().connect([this] { syncTabs(); }));
    m_connections.add(m_browser.signalActiveChanged().connect([this] { syncActive(); }));
    syncTabs();
}

std::vector<TabChip*> TabStrip::chips() const {
    return m_shown;
}

TabChip* TabStrip::chip(const std::string& tabID) const {
    auto it =
        std::find_if(m_shown.begin(), m_shown.end(), [&](TabChip* c) { return c->page()->tabID() == tabID; });
    return it == m_shown.end() ? nullptr : *it;
}

void TabStrip::syncTabs() {
    const auto& tabs = m_browser.tabs();
    const bool closable = tabs.size() > 1;
    std::map<const WebKitPage*, TabChip*> existing;
    for (TabChip* c : m_shown)
        existing[c->page().get()] = c;

    std::vector<TabChip*> order;
    for (const auto& tab : tabs) {
        auto page = std::dynamic_pointer_cast<WebKitPage>(tab);
        if (!page)
            continue;
        if (auto it = existing.find(page.get()); it != existing.end()) {
            order.push_back(it->second);
            existing.erase(it);
            continue;
        }
        const std::string id = page->tabID();
        DevBrowser& browser = m_browser;
        auto* made = Gtk::make_managed<TabChip>(
            page, id == browser.activeID(), closable, [&browser, id] { browser.select(id); },
            [&browser, id] { browser.closeTab(id); });
        ++m_chipsMade;
        m_chips.append(*made);
        order.push_back(made);
    }
    for (auto& [page, gone] : existing) {
        releaseSoon(*gone);
        m_chips.remove(*gone);
    }

    // Only the chips out of place move.
    Gtk::Widget* previous = nullptr;
    for (TabChip* c : order) {
        Gtk::Widget* expected = previous ? previous->get_next_sibling() : m_chips.get_first_child();
        if (expected != c) {
            if (previous)
                m_chips.reorder_child_after(*c, *previous);
            else
                m_chips.reorder_child_at_start(*c);
        }
        previous = c;
    }
    m_shown = std::move(order);
    for (TabChip* c : m_shown)
        c->setClosable(closable);
    syncActive();
}

void TabStrip::syncActive() {
    const auto& active = m_browser.activeID();
    for (TabChip* c : m_shown)
        c->setActive(c->page()->tabID() == active);
}

} // namespace Fenwix
