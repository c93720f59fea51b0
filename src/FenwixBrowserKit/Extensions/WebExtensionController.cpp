#include "FenwixBrowserKit/Extensions/WebExtensionController.h"

#include <algorithm>

namespace Fenwix {

WebExtensionController::~WebExtensionController() {
    for (auto& context : m_contexts) {
        context->m_actionChanged.disconnect();
        context->m_controller = nullptr;
    }
}

Platform::Result<void> WebExtensionController::load(const std::shared_ptr<WebExtensionContext>& context) {
    if (!context || context->m_controller)
        return WebExtensionControllerError::AlreadyLoaded;
    for (const auto& loaded : m_contexts)
        if (loaded->uniqueIdentifier() == context->uniqueIdentifier())
            return WebExtensionControllerError::AlreadyLoaded;
    context->m_controller = this;
    WebExtensionContext* raw = context.get();
    context->m_actionChanged = context->action().signalChanged().connect([this, raw] {
        if (m_delegate)
            m_delegate->didUpdateAction(raw->action(), *raw);
    });
    m_contexts.push_back(context);
    notify([&](WebExtensionControllerObserver& o) { o.contextLoaded(*raw); });
    return {};
}

Platform::Result<void> WebExtensionController::unload(WebExtensionContext& context) {
    auto it = std::find_if(m_contexts.begin(), m_contexts.end(),
                           [&](const auto& c) { return c.get() == &context; });
    if (it == m_contexts.end())
        return WebExtensionControllerError::NotLoaded;
    // Kept alive until the observers (the runtime's views) have let it go.
    auto keep = *it;
    m_contexts.erase(it);
    notify([&](WebExtensionControllerObserver& o) { o.contextUnloaded(context); });
    context.m_actionChanged.disconnect();
    context.m_controller = nullptr;
    return {};
}

std::shared_ptr<WebExtensionContext>
WebExtensionController::context(const std::string& uniqueIdentifier) const {
    for (const auto& context : m_contexts)
        if (context->uniqueIdentifier() == uniqueIdentifier)
            return context;
    return nullptr;
}

void WebExtensionController::addObserver(WebExtensionControllerObserver* observer) {
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void WebExtensionController::removeObserver(WebExtensionControllerObserver* observer) {
    std::erase(m_observers, observer);
}

template <typename F> void WebExtensionController::notify(F&& f) {
    // A copy: an observer may remove itself while it is told.
    auto observers = m_observers;
    for (auto* observer : observers)
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            f(*observer);
}

void WebExtensionController::didOpenWindow(WebExtensionWindow& window) {
    notify([&](auto& o) { o.didOpenWindow(window); });
}
void WebExtensionController::didCloseWindow(WebExtensionWindow& window) {
    notify([&](auto& o) { o.didCloseWindow(window); });
}
void WebExtensionController::didFocusWindow(WebExtensionWindow* window) {
    notify([&](auto& o) { o.didFocusWindow(window); });
}
void WebExtensionController::didOpenTab(WebExtensionTab& tab) {
    notify([&](auto& o) { o.didOpenTab(tab); });
}
void WebExtensionController::didCloseTab(WebExtensionTab& tab, bool windowIsClosing) {
    notify([&](auto& o) { o.didCloseTab(tab, windowIsClosing); });
}
void WebExtensionController::didActivateTab(WebExtensionTab& tab, WebExtensionTab* previous) {
    notify([&](auto& o) { o.didActivateTab(tab, previous); });
}
void WebExtensionController::didSelectTabs(const std::vector<WebExtensionTab*>& tabs) {
    notify([&](auto& o) { o.didSelectTabs(tabs); });
}
void WebExtensionController::didChangeTabProperties(unsigned properties, WebExtensionTab& tab) {
    notify([&](auto& o) { o.didChangeTabProperties(properties, tab); });
}

} // namespace Fenwix
