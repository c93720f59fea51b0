#include "FenwixBrowserKit/Extensions/WebExtensionAction.h"

#include "FenwixBrowserKit/Extensions/WebExtensionContext.h"

namespace Fenwix {

WebExtensionAction::WebExtensionAction(WebExtensionContext& context) : m_context(context) {
    if (const auto& action = context.extension().action())
        m_popup = action->popup;
}

std::string WebExtensionAction::label() const {
    if (m_label)
        return *m_label;
    const auto& extension = m_context.extension();
    if (extension.action() && extension.action()->title)
        return *extension.action()->title;
    return extension.displayName().value_or("");
}

std::optional<std::string> WebExtensionAction::iconPath(int size) const {
    const auto& extension = m_context.extension();
    const std::map<int, std::string>* icons = &extension.icons();
    if (extension.action() && !extension.action()->icons.empty())
        icons = &extension.action()->icons;
    if (icons->empty())
        return std::nullopt;
    auto it = icons->lower_bound(size);
    if (it == icons->end())
        it = std::prev(icons->end());
    return it->second;
}

std::optional<std::string> WebExtensionAction::popupURL() const {
    if (!m_popup)
        return std::nullopt;
    return m_context.urlFor(*m_popup);
}

void WebExtensionAction::setLabel(std::optional<std::string> label) {
    if (label == m_label)
        return;
    m_label = std::move(label);
    changed();
}

void WebExtensionAction::setBadgeText(std::string text) {
    if (text == m_badgeText)
        return;
    m_badgeText = std::move(text);
    changed();
}

void WebExtensionAction::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    changed();
}

void WebExtensionAction::setPopup(std::optional<std::string> path) {
    if (path && path->empty())
        path.reset();
    if (path == m_popup)
        return;
    m_popup = std::move(path);
    changed();
}

} // namespace Fenwix
