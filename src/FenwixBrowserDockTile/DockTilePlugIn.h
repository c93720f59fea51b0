#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The launcher's tile of Fenwix Browser: it shows the icon colour chosen in
// the application ("appIcon" in its settings), in the light or dark variant
// of the desktop's appearance, and follows later changes while it runs,
// also when the application does not. Nothing of the application is linked:
// the notification, the preference, the appearance, the icon files and the
// tile are small interfaces, real ones in the helper program and fakes in
// the tests. Main thread only.
namespace FenwixBrowserDockTile {

using ObserverToken = uint64_t;

// The session's notifications: the application's "<id>.appIconChanged" and
// the desktop's appearance change.
class Notifications {
  public:
    virtual ~Notifications() = default;
    virtual ObserverToken observeIconChanged(const std::string& name, std::function<void()> handler) = 0;
    virtual ObserverToken observeAppearance(std::function<void()> handler) = 0;
    virtual void remove(ObserverToken token) = 0;
};

// What the helper reads about the application and the desktop; each read is fresh.
class Environment {
  public:
    virtual ~Environment() = default;
    // The application id from the build information next to the helper.
    virtual std::optional<std::string> applicationId() = 0;
    // "appIcon" of the application's settings file, read again now; none
    // when the file, the key or a text value is missing or the file is damaged.
    virtual std::optional<std::string> appIconPreference() = 0;
    virtual bool isDark() = 0;
    // The folder of the icon files "<Name>.png" and "<Name>-Dark.png".
    virtual std::filesystem::path iconFolder() = 0;
    // Whether `file` holds an image that loads.
    virtual bool loads(const std::filesystem::path& file) = 0;
};

// The launcher's tile: a content image, or none for the built-in icon.
class Tile {
  public:
    virtual ~Tile() = default;
    virtual bool hasContent() = 0;
    virtual void setContent(const std::optional<std::filesystem::path>& image) = 0;
};

class FenwixBrowserDockTilePlugIn {
  public:
    static constexpr const char* PreferenceKey = "appIcon";
    static constexpr const char* BuiltInColor = "kiwi";
    static constexpr const char* NotificationSuffix = ".appIconChanged";
    static constexpr const char* DarkSuffix = "-Dark";
    static constexpr const char* Extension = ".png";

    FenwixBrowserDockTilePlugIn(Notifications& notifications, Environment& environment);
    ~FenwixBrowserDockTilePlugIn();
    FenwixBrowserDockTilePlugIn(const FenwixBrowserDockTilePlugIn&) = delete;
    FenwixBrowserDockTilePlugIn& operator=(const FenwixBrowserDockTilePlugIn&) = delete;

    // A tile to draw into from now on, or none to let go of it (which ends
    // the appearance observation and leaves the tile's content as it is).
    void setDockTile(std::shared_ptr<Tile> tile);
    // Shows the chosen colour, or the built-in icon.
    void redraw();

    // The icon name of a preference value: none for absent, "" and "kiwi";
    // otherwise the text with its first character upper-cased.
    static std::optional<std::string> iconName(const std::optional<std::string>& preference);
    // The first of the name's files that loads: "<Name>-Dark" first when dark.
    std::optional<std::filesystem::path> image(const std::string& name);

    size_t iconObserverCount() const { return m_observers.size(); }
    bool observesAppearance() const { return m_appearanceObserver.has_value(); }

  private:
    Notifications& m_notifications;
    Environment& m_environment;
    std::shared_ptr<Tile> m_tile;
    std::vector<ObserverToken> m_observers;
    std::optional<ObserverToken> m_appearanceObserver;
    std::shared_ptr<FenwixBrowserDockTilePlugIn*> m_self;
};

} // namespace FenwixBrowserDockTile
