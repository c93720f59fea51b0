#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserDockTile/DockTilePlugIn.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GSettings GSettings;

// The helper's real surroundings: the session bus, the application's
// settings file and build information, the desktop's appearance and the
// per-user icon theme.
namespace FenwixBrowserDockTile {

// The folder beside the helper's program that holds "AppIcons" and
// "build-info.json": the installed share folder, else the build tree's.
std::filesystem::path resourcesBeside(const std::filesystem::path& program);

class SessionNotifications final : public Notifications {
  public:
    explicit SessionNotifications(GDBusConnection* bus);
    ~SessionNotifications() override;
    ObserverToken observeIconChanged(const std::string& name, std::function<void()> handler) override;
    ObserverToken observeAppearance(std::function<void()> handler) override;
    void remove(ObserverToken token) override;

    struct Observer;

  private:
    GDBusConnection* m_bus;
    ObserverToken m_next = 1;
    std::map<ObserverToken, std::unique_ptr<Observer>> m_observers;
};

class SystemEnvironment final : public Environment {
  public:
    SystemEnvironment(GDBusConnection* bus, std::filesystem::path resources,
                      std::filesystem::path settingsFile);
    std::optional<std::string> applicationId() override;
    std::optional<std::string> appIconPreference() override;
    bool isDark() override;
    std::filesystem::path iconFolder() override { return m_resources / "AppIcons"; }
    bool loads(const std::filesystem::path& file) override;

  private:
    GDBusConnection* m_bus;
    std::filesystem::path m_resources;
    std::filesystem::path m_settingsFile;
};

// The per-user override of the application's icon in the hicolor theme of
// $XDG_DATA_HOME/icons: the chosen image at each size, or no files at all.
class IconThemeTile final : public Tile {
  public:
    static constexpr int Sizes[] = {16, 22, 24, 32, 48, 64, 96, 128, 256, 512};
    IconThemeTile(std::string applicationId, std::filesystem::path iconsHome);
    bool hasContent() override;
    void setContent(const std::optional<std::filesystem::path>& image) override;
    std::filesystem::path file(int size) const;
    // Where the picture of one size is drawn before it takes the file's name.
    std::filesystem::path partial(int size) const;

  private:
    void refreshCache();
    std::string m_applicationId;
    std::filesystem::path m_theme; // <icons home>/hicolor
};

} // namespace FenwixBrowserDockTile
