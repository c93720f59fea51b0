#include "FenwixBrowserKit/Shell/ToolbarLayout.h"

namespace Fenwix {

std::vector<ToolbarLayout::Entry> ToolbarLayout::entries(bool hasActions, const std::vector<Item>& items) {
    std::vector<Entry> out{{"back"}, {"forward"}, {"home"}, {"machine"}, {"address"}};
    if (hasActions)
        out.push_back({"actions", true, true});
    for (const auto& item : items)
        out.push_back({item.id, true, item.shownByDefault});
    out.push_back({"share", true, true});
    return out;
}

std::string ToolbarLayout::settingsKey() {
    return std::string("toolbar.") + Identifier;
}

std::map<std::string, bool> ToolbarLayout::choices() const {
    return m_settings.get<std::map<std::string, bool>>(settingsKey()).value_or(std::map<std::string, bool>{});
}

bool ToolbarLayout::isShown(const Entry& entry) const {
    if (!entry.customizable)
        return true;
    auto saved = choices();
    auto found = saved.find(entry.id);
    return found == saved.end() ? entry.shownByDefault : found->second;
}

Platform::Result<void> ToolbarLayout::setShown(const std::string& id, bool shown) {
    auto saved = choices();
    saved[id] = shown;
    return m_settings.set(settingsKey(), saved);
}

sigc::connection ToolbarLayout::observe(std::function<void()> changed) {
    return m_settings.observe(settingsKey(), std::move(changed));
}

std::string windowTitle(const BrowserPage& page) {
    if (auto title = page.title(); !title.empty())
        return title;
    if (auto url = page.url())
        return *url;
    return "Dev Browser";
}

} // namespace Fenwix
