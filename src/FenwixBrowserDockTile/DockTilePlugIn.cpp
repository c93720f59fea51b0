#include "FenwixBrowserDockTile/DockTilePlugIn.h"

#include <glib.h>

#include <utility>

namespace FenwixBrowserDockTile {

FenwixBrowserDockTilePlugIn::FenwixBrowserDockTilePlugIn(Notifications& notifications,
                                                         Environment& environment)
    : m_notifications(notifications), m_environment(environment),
      m_self(std::make_shared<FenwixBrowserDockTilePlugIn*>(this)) {}

FenwixBrowserDockTilePlugIn::~FenwixBrowserDockTilePlugIn() {
    *m_self = nullptr;
    for (auto token : m_observers)
        m_notifications.remove(token);
    if (m_appearanceObserver)
        m_notifications.remove(*m_appearanceObserver);
}

void FenwixBrowserDockTilePlugIn::setDockTile(std::shared_ptr<Tile> tile) {
    for (auto token : m_observers)
        m_notifications.remove(token);
    m_observers.clear();
    m_tile = std::move(tile);
    if (m_tile) {
        if (auto id = m_environment.applicationId()) {
            std::weak_ptr<FenwixBrowserDockTilePlugIn*> self = m_self;
            m_observers.push_back(m_notifications.observeIconChanged(*id + NotificationSuffix, [self] {
                if (auto alive = self.lock(); alive && *alive)
                    (*alive)->redraw();
            }));
        }
        redraw();
        return;
    }
    if (m_appearanceObserver) {
        m_notifications.remove(*m_appearanceObserver);
        m_appearanceObserver.reset();
    }
}

std::optional<std::string>
FenwixBrowserDockTilePlugIn::iconName(const std::optional<std::string>& preference) {
    if (!preference || preference->empty() || *preference == BuiltInColor)
        return std::nullopt;
    const std::string& text = *preference;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text; // never names a file that loads
    const gunichar first = g_utf8_get_char(text.c_str());
    char upper[6];
    const int length = g_unichar_to_utf8(g_unichar_toupper(first), upper);
    return std::string(upper, static_cast<size_t>(length)) +
           text.substr(g_utf8_next_char(text.c_str()) - text.c_str());
}

std::optional<std::filesystem::path> FenwixBrowserDockTilePlugIn::image(const std::string& name) {
    // A name that would leave the icon folder (or be cut at a NUL) names no
    // icon file: it is a file that does not load.
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
        name == "..")
        return std::nullopt;
    const bool dark = m_environment.isDark();
    const std::filesystem::path folder = m_environment.iconFolder();
    std::vector<std::string> candidates;
    if (dark)
        candidates.push_back(name + DarkSuffix + Extension);
    candidates.push_back(name + Extension);
    for (const auto& candidate : candidates) {
        const auto file = folder / candidate;
        if (m_environment.loads(file))
            return file;
    }
    return std::nullopt;
}

void FenwixBrowserDockTilePlugIn::redraw() {
    if (!m_tile)
        return;
    std::optional<std::string> name;
    if (m_environment.applicationId())
        name = iconName(m_environment.appIconPreference());
    if (!name) {
        if (m_appearanceObserver) {
            m_notifications.remove(*m_appearanceObserver);
            m_appearanceObserver.reset();
        }
    } else {
        if (!m_appearanceObserver) {
            std::weak_ptr<FenwixBrowserDockTilePlugIn*> self = m_self;
            m_appearanceObserver = m_notifications.observeAppearance([self] {
                if (auto alive = self.lock(); alive && *alive)
                    (*alive)->redraw();
            });
        }
        if (auto file = image(*name)) {
            m_tile->setContent(*file);
            return;
        }
    }
    // The built-in icon: the launcher shows the application's own again.
    if (m_tile->hasContent())
        m_tile->setContent(std::nullopt);
}

} // namespace FenwixBrowserDockTile
