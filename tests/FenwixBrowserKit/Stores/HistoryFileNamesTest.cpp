#include "FenwixBrowserKit/Stores/HistoryFileNames.h"

#include <gtest/gtest.h>

#include "StoreFixture.h"

using Fenwix::AddressSuggestions;
using Fenwix::historyFileName;

namespace {

TEST(HistoryFileName, KeepsLettersNumbersAndDashesPerCharacter) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"This Mac", "This_Mac.json"},
        {"Zoë's Mac mini (2)", "Zoë_s_Mac_mini__2_.json"},
        {"", ".json"},
        {"a/b.c", "a_b_c.json"},
        {"dev-box", "dev-box.json"},
        // One "_" per emoji, even one made of several code points.
        {"Mac 👩‍💻", "Mac__.json"},
        // A letter with a combining accent is one character and is kept whole.
        {"Zoe\u0301", "Zoe\u0301.json"},
        {"東京 Mac", "東京_Mac.json"},
        {"٣ Macs", "٣_Macs.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(historyFileName(c.name), c.file);
    }
}

class HistoryFiles : public testing::Test, public StoreTests::StoreFixture {};

TEST_F(HistoryFiles, NamesThatGiveTheSameFileKeepSeparateLogs) {
    auto first = makeStore("A B");
    auto second = makeStore("A_B");
    auto third = makeStore("A.B");
    EXPECT_EQ(first->logFile()->filename(), "A_B.json");
    EXPECT_EQ(second->logFile()->filename(), "A_B-2.json");
    EXPECT_EQ(third->logFile()->filename(), "A_B-3.json");

    ASSERT_TRUE(first->recordVisit("https://first.test/", "First").ok());
    ASSERT_TRUE(second->recordVisit("https://second.test/", "Second").ok());
    ASSERT_TRUE(third->recordVisit("https://third.test/", "Third").ok());
    EXPECT_EQ(readJson(logPath("A_B.json"))[0]["url"], "https://first.test/");
    EXPECT_EQ(readJson(logPath("A_B-2.json"))[0]["url"], "https://second.test/");
    EXPECT_EQ(readJson(logPath("A_B-3.json"))[0]["url"], "https://third.test/");

    // After a restart, opened in another order, each finds its own file.
    first.reset();
    second.reset();
    third.reset();
    reopenSettings();
    auto thirdAgain = makeStore("A.B");
    auto firstAgain = makeStore("A B");
    auto secondAgain = makeStore("A_B");
    ASSERT_EQ(thirdAgain->log().size(), 1u);
    EXPECT_EQ(thirdAgain->log()[0].url, "https://third.test/");
    EXPECT_EQ(firstAgain->log()[0].url, "https://first.test/");
    EXPECT_EQ(secondAgain->log()[0].url, "https://second.test/");
}

TEST_F(HistoryFiles, EqualNamesShareOneFile) {
    auto one = makeStore("Studio");
    auto two = makeStore("Studio");
    EXPECT_EQ(one->logFile(), two->logFile());
    EXPECT_EQ(one->logFile()->filename(), "Studio.json");
}

TEST_F(HistoryFiles, ANumberedNameSkipsFilesAlreadyOnDisk) {
    // A log from before names were claimed: it may belong to a Mac called "A B-2".
    writeText(logPath("A_B-2.json"), "[]");
    auto first = makeStore("A B");
    auto second = makeStore("A.B");
    EXPECT_EQ(second->logFile()->filename(), "A_B-3.json");
    // The Mac whose own name gives "A_B-2.json" still gets it.
    auto owner = makeStore("A B-2");
    EXPECT_EQ(owner->logFile()->filename(), "A_B-2.json");
}

TEST_F(HistoryFiles, AClaimThatCouldNotBeSavedIsRetriedAndReported) {
    writeText(dir / "not-a-folder", "x");
    auto blocked = Platform::Settings::open(dir / "not-a-folder" / "settings.json");
    AddressSuggestions store(*blocked, dataFolder, clock, "This Mac", "test");
    EXPECT_EQ(store.logFile()->filename(), "This_Mac.json");
    auto written = store.writeLog();
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().domain, "FileError");
    EXPECT_TRUE(std::filesystem::exists(logPath("This_Mac.json"))) << "the log itself is still written";
}

TEST_F(HistoryFiles, ADamagedClaimIsIgnoredWithoutFreeingTheOthers) {
    // A claim that is not a plain file name would lead the log out of its folder.
    ASSERT_TRUE(
        settings
            ->setValue("addressHistoryFiles",
                       Platform::Json::Value::parse(R"({"A B":"A_B.json","X":7,"A.B":"../../escape.json"})"))
            .ok());
    auto store = makeStore("A.B");
    EXPECT_EQ(store->logFile(), logPath("A_B-2.json"));
    auto value = *settings->value("addressHistoryFiles");
    EXPECT_EQ(value["A B"], "A_B.json");
    EXPECT_EQ(value["A.B"], "A_B-2.json");
}

} // namespace
