#include "FenwixBrowserKit/DevTools/DevToolsDock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Settings.h"
#include "Support/TempDir.h"

namespace Fenwix {
namespace {

TEST(DevToolsDockTest, SettingTitlesAndWindow) {
    auto settings = Platform::Settings::inMemory();
    EXPECT_EQ(readDock(*settings), DevToolsDock::Bottom);
    for (const char* raw : {"bottom", "left", "right", "window"}) {
        SCOPED_TRACE(raw);
        ASSERT_TRUE(settings->set(DevToolsDockKey, std::string(raw)));
        EXPECT_STREQ(dockEntry(readDock(*settings)).rawValue, raw);
    }
    ASSERT_TRUE(settings->set(DevToolsDockKey, std::string("top")));
    EXPECT_EQ(readDock(*settings), DevToolsDock::Bottom);
    EXPECT_TRUE(writeDock(*settings, DevToolsDock::Right));
    EXPECT_EQ(settings->get<std::string>(DevToolsDockKey), "right");
    // A position that cannot be written is told to the one who chose it;
    // the stored position chosen again writes nothing, so it cannot fail.
    TestSupport::TempDir folder;
    auto stored = Platform::Settings::open(folder / "settings.json");
    ASSERT_TRUE(writeDock(*stored, DevToolsDock::Left));
    std::filesystem::remove(folder / "settings.json");
    std::filesystem::create_directory(folder / "settings.json");
    EXPECT_FALSE(writeDock(*stored, DevToolsDock::Window));
    EXPECT_EQ(readDock(*stored), DevToolsDock::Left);
    EXPECT_TRUE(writeDock(*stored, DevToolsDock::Left));

    struct TitleCase {
        std::string title;
        std::optional<std::string> url;
        const char* expected;
    };
    const TitleCase titles[] = {
        {"Notes", "http://notes.test/a", "DevTools — Notes"},
        {"", "http://notes.test:8080/a/b?c", "DevTools — notes.test"},
        {"", std::nullopt, "DevTools — Dev Browser"},
        {"", "about:blank", "DevTools — Dev Browser"},
    };
    for (const auto& c : titles) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(devToolsWindowTitle(c.title, c.url), c.expected);
    }

    struct SizeCase {
        std::optional<WindowSize> saved;
        WindowSize shown;
    };
    const SizeCase sizes[] = {
        {std::nullopt, {1000, 640}},         {WindowSize{500, 800}, {1000, 640}},
        {WindowSize{700, 399}, {1000, 640}}, {WindowSize{700, 450}, {700, 450}},
        {WindowSize{600, 400}, {600, 400}},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.shown.width);
        EXPECT_EQ(devToolsWindowSize(c.saved), c.shown);
    }
    writeDevToolsWindowSize(*settings, {720, 480});
    EXPECT_EQ(readDevToolsWindowSize(*settings), (WindowSize{720, 480}));
}

} // namespace
} // namespace Fenwix
