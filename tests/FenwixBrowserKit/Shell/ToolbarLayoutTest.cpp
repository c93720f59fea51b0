#include <gtest/gtest.h>

#include "FenwixBrowserKit/Shell/ToolbarLayout.h"
#include "Platform/Settings.h"
#include "ShellFakes.h"
#include "Support/TempDir.h"

namespace {

using Fenwix::ToolbarLayout;
using Item = ToolbarLayout::Item;

TEST(ToolbarLayoutTest, TitleIsThePagesTitleElseItsAddressElseDevBrowser) {
    struct Case {
        const char* title;
        std::optional<std::string> url;
        const char* expected;
    };
    const Case cases[] = {
        {"Shop", "https://shop.test/", "Shop"},
        {"", "https://shop.test/", "https://shop.test/"},
        {"", std::nullopt, "Dev Browser"},
        {"<b>Shop</b>", std::nullopt, "<b>Shop</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ShellTests::FakePage page;
        page.pageTitle = c.title;
        page.address = c.url;
        EXPECT_EQ(Fenwix::windowTitle(page), c.expected);
    }
}

std::vector<std::string> shown(const ToolbarLayout& layout, bool hasActions, const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& entry : ToolbarLayout::entries(hasActions, items))
        if (layout.isShown(entry))
            out.push_back(entry.id);
    return out;
}

TEST(ToolbarLayoutTest, ItemsShowByActionsDefaultsAndSavedChoices) {
    struct Case {
        const char* what;
        bool hasActions;
        std::vector<Item> items;
        std::vector<std::pair<std::string, bool>> choices;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> fixed{"back", "forward", "home", "machine", "address"};
    auto with = [&](std::vector<std::string> tail) {
        auto out = fixed;
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    const Case cases[] = {
        {"no actions, no items", false, {}, {}, with({"share"})},
        {"actions given", true, {}, {}, with({"actions", "share"})},
        {"items in their order, one hidden by default",
         true,
         {{"downloads", true}, {"extensions", false}, {"bookmarks", true}},
         {},
         with({"actions", "downloads", "bookmarks", "share"})},
        {"the user shows a hidden item and hides share",
         true,
         {{"downloads", true}, {"extensions", false}},
         {{"extensions", true}, {"share", false}},
         with({"actions", "downloads", "extensions"})},
        {"fixed items cannot be hidden", false, {}, {{"back", false}, {"address", false}}, with({"share"})},
        {"a choice for actions when none are given adds nothing",
         false,
         {},
         {{"actions", true}},
         with({"share"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto settings = Platform::Settings::inMemory();
        ToolbarLayout layout(*settings);
        for (const auto& [id, on] : c.choices)
            ASSERT_TRUE(layout.setShown(id, on).ok());
        EXPECT_EQ(shown(layout, c.hasActions, c.items), c.expected);
    }
}

TEST(ToolbarLayoutTest, AHiddenItemTheUserShowedStaysAfterARestart) {
    TestSupport::TempDir dir;
    const auto file = dir.path() / "settings.json";
    const std::vector<Item> items{{"extensions", false}};
    {
        auto settings = Platform::Settings::open(file);
        ToolbarLayout layout(*settings);
        int told = 0;
        auto connection = layout.observe([&] { ++told; });
        ASSERT_TRUE(layout.setShown("extensions", true).ok());
        EXPECT_EQ(told, 1) << "other windows hear of the choice";
        connection.disconnect();
    }
    auto settings = Platform::Settings::open(file);
    ToolbarLayout layout(*settings);
    EXPECT_TRUE(layout.isShown({"extensions", true, false}));
    EXPECT_EQ(ToolbarLayout::settingsKey(), "toolbar.fenwix-browser");
}

} // namespace
