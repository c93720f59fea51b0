#include "FenwixBrowserKit/Extensions/WebExtensionContext.h"

#include "FenwixBrowserKit/Extensions/WebExtensionController.h"
#include "Platform/Unicode.h"
#include "Platform/Uuid.h"

namespace Fenwix {

namespace {

// In lower case: the identifier is the host of the extension's addresses,
// looked up as text by the host of the requests the engine hands back.
std::string newIdentifier() {
    return Platform::Unicode::asciiLowercased(Platform::Uuid::random().text());
}

} // namespace

WebExtensionContext::WebExtensionContext(WebExtension extension)
    : m_extension(std::move(extension)), m_uniqueIdentifier(newIdentifier()), m_action(*this) {}

std::string WebExtensionContext::baseURL() const {
    return std::string(ExtensionScheme) + "://" + m_uniqueIdentifier + "/";
}

std::string WebExtensionContext::urlFor(std::string_view path) const {
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return baseURL() + std::string(path);
}

std::optional<std::string> WebExtensionContext::optionsPageURL() const {
    if (!m_extension.optionsPage())
        return std::nullopt;
    return urlFor(*m_extension.optionsPage());
}

WebExtensionContext::PermissionStatus
WebExtensionContext::permissionStatus(const std::string& permission) const {
    auto it = m_permissions.find(permission);
    if (it != m_permissions.end())
        return it->second;
    return m_extension.requestedPermissions().contains(permission) ? PermissionStatus::RequestedExplicitly
                                                                   : PermissionStatus::Unknown;
}

void WebExtensionContext::setPermissionStatus(const std::string& permission, PermissionStatus status) {
    m_permissions[permission] = status;
}

WebExtensionContext::PermissionStatus
WebExtensionContext::matchPatternStatus(const MatchPattern& pattern) const {
    auto it = m_patterns.find(pattern.string());
    if (it != m_patterns.end())
        return it->second.second;
    for (const auto& requested : m_extension.allRequestedMatchPatterns())
        if (requested == pattern)
            return PermissionStatus::RequestedExplicitly;
    return PermissionStatus::Unknown;
}

void WebExtensionContext::setMatchPatternStatus(const MatchPattern& pattern, PermissionStatus status) {
    m_patterns.insert_or_assign(pattern.string(), std::pair{pattern, status});
}

bool WebExtensionContext::hasPermission(const std::string& permission) const {
    return isGranted(permissionStatus(permission));
}

bool WebExtensionContext::hasAccessTo(std::string_view url) const {
    for (const auto& [text, entry] : m_patterns)
        if (isGranted(entry.second) && entry.first.matches(url))
            return true;
    return false;
}

WebExtensionAction* WebExtensionContext::actionForTab(WebExtensionTab*) {
    if (!m_extension.action())
        return nullptr;
    return &m_action;
}

void WebExtensionContext::performAction(WebExtensionTab* tab) {
    if (!m_extension.action())
        return;
    if (m_action.presentsPopup()) {
        if (m_controller && m_controller->delegate())
            m_controller->delegate()->presentPopup(m_action, *this, [](std::optional<Platform::Error>) {});
        return;
    }
    m_actionClicked.emit(tab);
}

} // namespace Fenwix
