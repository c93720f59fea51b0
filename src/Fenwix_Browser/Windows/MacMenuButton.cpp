#include "Fenwix_Browser/Windows/MacMenuButton.h"

#include "FenwixBrowserKit/views/SymbolIcons.h"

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
}

} // namespace Fenwix
