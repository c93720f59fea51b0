#include "FenwixBrowserDockTile/DockTilePlugIn.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

using namespace FenwixBrowserDockTile;
namespace fs = std::filesystem;

namespace {

struct FakeNotifications final : Notifications {
    ObserverToken next = 1;
    std::map<ObserverToken, std::function<void()>> icon;
    std::map<ObserverToken, std::string> iconNames;
    std::map<ObserverToken, std::function<void()>> appearance;
    ObserverToken observeIconChanged(const std::string& name, std::function<void()> handler) override {
        iconNames[next] = name;
        icon[next] = std::move(handler);
        return next++;
    }
    ObserverToken observeAppearance(std::function<void()> handler) override {
        appearance[next] = std::move(handler);
        return next++;
    }
    void remove(ObserverToken token) override {
        icon.erase(token);
        iconNames.erase(token);
        appearance.erase(token);
    }
    void postIconChanged() {
        auto copy = icon;
        for (auto& [token, handler] : copy)
            handler();
    }
    void postAppearance() {
        auto copy = appearance;
        for (auto& [token, handler] : copy)
            handler();
    }
};

struct FakeEnvironment final : Environment {
    std::optional<std::string> id = "org.fenwix.Browser";
    std::optional<std::string> preference;
    bool dark = false;
    std::set<std::string> files; // names in the icon folder that load
    std::optional<std::string> applicationId() override { return id; }
    std::optional<std::string> appIconPreference() override { return preference; }
    bool isDark() override { return dark; }
    fs::path iconFolder() override { return "/icons"; }
    bool loads(const fs::path& file) override {
        return file.parent_path() == "/icons" && files.contains(file.filename().string());
    }
};

struct FakeTile final : Tile {
    std::optional<fs::path> content;
    int sets = 0;
    bool hasContent() override { return content.has_value(); }
    void setContent(const std::optional<fs::path>& image) override {
        content = image;
        ++sets;
    }
};

} // namespace

TEST(DockTilePlugIn, ShowsTheChosenColourInTheDesktopsAppearance) {
    struct Files {
        const char* name;
        std::set<std::string> files;
    };
    const Files fileSets[] = {
        {"light only", {"Grape.png", "Kiwi.png", "Teal.png"}},
        {"both", {"Grape.png", "Grape-Dark.png", "Kiwi.png", "Kiwi-Dark.png", "Teal.png", "Teal-Dark.png"}},
        {"none", {}},
    };
    struct Case {
        std::optional<std::string> preference;
        // The file shown for light and dark with the light files only and with both; "" for the built-in
        // icon.
        const char* light;
        const char* darkWithLightOnly;
        const char* darkWithBoth;
        bool observesAppearance;
    };
    const Case cases[] = {
        {std::nullopt, "", "", "", false},
        {"", "", "", "", false},
        {"kiwi", "", "", "", false},
        {"Kiwi", "Kiwi.png", "Kiwi.png", "Kiwi-Dark.png", true},
        {"grape", "Grape.png", "Grape.png", "Grape-Dark.png", true},
        {"teal", "Teal.png", "Teal.png", "Teal-Dark.png", true},
        {"../x", "", "", "", true},
        {"a/Grape", "", "", "", true},
        {std::string("grape\0x", 7), "", "", "", true},
    };
    for (const auto& files : fileSets) {
        for (const auto& c : cases) {
            for (bool dark : {false, true}) {
                SCOPED_TRACE(std::string(files.name) + ", " +
                             (c.preference ? "\"" + *c.preference + "\"" : "absent") +
                             (dark ? ", dark" : ", light"));
                FakeNotifications notifications;
                FakeEnvironment environment;
                environment.files = files.files;
                environment.preference = c.preference;
                environment.dark = dark;
                auto tile = std::make_shared<FakeTile>();
                tile->content = "/old/content.png"; // what an earlier run left
                FenwixBrowserDockTilePlugIn plugIn(notifications, environment);
                plugIn.setDockTile(tile);

                std::string expected = !dark                                    ? c.light
                                       : files.files.contains("Grape-Dark.png") ? c.darkWithBoth
                                                                                : c.darkWithLightOnly;
                if (files.files.empty())
                    expected = "";
                EXPECT_EQ(tile->content,
                          expected.empty() ? std::nullopt : std::optional<fs::path>("/icons/" + expected));
                EXPECT_EQ(notifications.icon.size(), 1u);
                EXPECT_EQ(notifications.iconNames.begin()->second, "org.fenwix.Browser.appIconChanged");
                EXPECT_EQ(notifications.appearance.size(), c.observesAppearance ? 1u : 0u);
                EXPECT_EQ(plugIn.observesAppearance(), c.observesAppearance);
            }
        }
    }
}

TEST(DockTilePlugIn, FollowsTheAnnouncementAndTheAppearance) {
    FakeNotifications notifications;
    FakeEnvironment environment;
    environment.files = {"Grape.png", "Grape-Dark.png"};
    auto tile = std::make_shared<FakeTile>();
    FenwixBrowserDockTilePlugIn plugIn(notifications, environment);
    plugIn.setDockTile(tile);
    EXPECT_EQ(tile->content, std::nullopt);
    EXPECT_EQ(tile->sets, 0) << "the built-in icon with no content is left alone";

    environment.preference = "grape";
    notifications.postIconChanged();
    EXPECT_EQ(tile->content, fs::path("/icons/Grape.png"));
    ASSERT_EQ(notifications.appearance.size(), 1u);
    environment.dark = true;
    notifications.postAppearance();
    EXPECT_EQ(tile->content, fs::path("/icons/Grape-Dark.png"));

    environment.preference = "kiwi";
    notifications.postIconChanged();
    EXPECT_EQ(tile->content, std::nullopt);
    EXPECT_TRUE(notifications.appearance.empty()) << "the built-in icon does not follow the appearance";
}

TEST(DockTilePlugIn, KeepsOneObservationAndLetsGoOfTheTile) {
    FakeNotifications notifications;
    FakeEnvironment environment;
    environment.files = {"Grape.png"};
    environment.preference = "grape";
    auto tile = std::make_shared<FakeTile>();
    FenwixBrowserDockTilePlugIn plugIn(notifications, environment);
    plugIn.setDockTile(tile);
    plugIn.setDockTile(tile);
    EXPECT_EQ(notifications.icon.size(), 1u);
    EXPECT_EQ(notifications.appearance.size(), 1u);

    const int sets = tile->sets;
    plugIn.setDockTile(nullptr);
    EXPECT_TRUE(notifications.icon.empty());
    EXPECT_TRUE(notifications.appearance.empty());
    EXPECT_EQ(tile->content, fs::path("/icons/Grape.png")) << "the override stays";
    EXPECT_EQ(tile->sets, sets);
    plugIn.redraw();
    EXPECT_EQ(tile->sets, sets) << "without a tile nothing is drawn";
}

TEST(DockTilePlugIn, WithoutAnApplicationIdShowsTheBuiltInIcon) {
    FakeNotifications notifications;
    FakeEnvironment environment;
    environment.id.reset();
    environment.files = {"Grape.png"};
    environment.preference = "grape";
    auto tile = std::make_shared<FakeTile>();
    tile->content = "/old/content.png";
    FenwixBrowserDockTilePlugIn plugIn(notifications, environment);
    plugIn.setDockTile(tile);
    EXPECT_TRUE(notifications.icon.empty());
    EXPECT_TRUE(notifications.appearance.empty());
    EXPECT_EQ(tile->content, std::nullopt);
}

TEST(DockTilePlugIn, NamesTheIconFile) {
    struct Case {
        std::optional<std::string> preference;
        std::optional<std::string> name;
    };
    const Case cases[] = {{std::nullopt, std::nullopt},
                          {"", std::nullopt},
                          {"kiwi", std::nullopt},
                          {"Kiwi", "Kiwi"},
                          {"glacier", "Glacier"},
                          {"éclair", "Éclair"},
                          {"x", "X"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preference.value_or("<absent>"));
        EXPECT_EQ(FenwixBrowserDockTilePlugIn::iconName(c.preference), c.name);
    }
}
