#include "FenwixBrowserKit/Session/AgentSites.h"
#include "FenwixBrowserKit/Session/AgentPause.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Support/TempDir.h"

using namespace Fenwix;

TEST(AgentSites, NormalisesTypedPatterns) {
    struct Case {
        const char* typed;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"  Example.COM \n", "example.com"},
        {"https://Shop.Example.COM/path?q=1", "shop.example.com"},
        {"*.example.com", "example.com"},
        {".example.com", "example.com"},
        {"**.example.com", std::nullopt},
        {"example.com:8080/x", "example.com"},
        {"localhost:3000", "localhost"},
        {"http://localhost:3000", "localhost"},
        {"192.168.1.20:5173", "192.168.1.20"},
        {"foo", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {":8080", std::nullopt},
        {"under_score.com", std::nullopt},
        {"inner blank.com", std::nullopt},
        {"b\u00fccher.de", "b\u00fccher.de"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(AgentSites::normalize(c.typed), c.expected);
    }
}

TEST(AgentSites, StoresNormalisedPatternsOnceInOrder) {
    auto settings = Platform::Settings::inMemory();
    EXPECT_TRUE(AgentSites::patterns(*settings).empty());
    ASSERT_TRUE(
        AgentSites::setPatterns(*settings, {"Example.com", "example.com/", "inner blank.com", "b.org"}));
    EXPECT_EQ(AgentSites::patterns(*settings), (std::vector<std::string>{"example.com", "b.org"}));
    ASSERT_TRUE(AgentSites::setPatterns(*settings, {}));
    EXPECT_EQ(settings->value("agentSites"), Platform::Json::Value::array());
}

TEST(AgentSites, DevHostsAndPatterns) {
    struct Case {
        const char* host;
        const char* tld;
        bool allowed;
    };
    const std::vector<std::string> patterns{"example.com"};
    const Case cases[] = {
        {"app.test", "test", true},
        {"test", "test", true},
        {"a.b.test", "test", true},
        {"apptest", "test", false},
        {"localhost", "test", true},
        {"127.0.0.1", "", true},
        {"::1", "...", true},
        {"app.localhost", "test", false},
        {"app.test", "", false},
        {"app.test", "..", false},
        {"example.com", "test", true},
        {"shop.example.com", "test", true},
        {"SHOP.Example.COM.", "test", true},
        {"badexample.com", "test", false},
        {"example.com.evil.org", "test", false},
        {"", "test", false},
        {"App.Test", ".TEST.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + c.tld);
        EXPECT_EQ(AgentSites::matches(c.host, c.tld, patterns), c.allowed);
    }
}

TEST(AgentSites, URLRule) {
    auto settings = Platform::Settings::inMemory();
    ASSERT_TRUE(AgentSites::setPatterns(*settings, {"example.com"}));
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"about:blank", true},
        {"about:srcdoc", true},
        {"data:text/html,<p>x", true},
        {"DATA:text/plain,x", true},
        {"file:///etc/passwd", false},
        {"https://app.test/x", true},
        {"http://shop.example.com:8080/", true},
        {"https://other.org/", false},
        {"http://[::1]:3000/", true},
        {"not a url", false},
        // Local files whatever the host, and no host but the one the engine loads.
        {"file://localhost/etc/passwd", false},
        {"file://127.0.0.1/etc/passwd", false},
        {"FILE://app.test/etc/passwd", false},
        {"http://example.com\\@127.0.0.1:8080/x", true},
        {"http://other.org\\@127.0.0.1:8080/x", false},
        {"http://[::ffff:127.0.0.1]:8080\\@127.0.0.1:8080/x", false},
        {"http://0x7f.0.0.1/", true},
        {"http://0x0a.0.0.1/", false},
        {"http://ot\ther.org/", false},
        {"HTTP://APP.TEST/", true},
        {"javascript://app.test/%0aalert(1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(AgentSites::allows(c.url, "test", *settings), c.allowed);
    }
}

TEST(AgentPause, NotifiesAndSavesOncePerRealChangeAndSurvivesRestart) {
    TestSupport::TempDir dir;
    auto file = dir / "settings.json";
    {
        auto settings = Platform::Settings::open(file);
        AgentPause pause(*settings);
        EXPECT_FALSE(pause.isPaused());
        int notified = 0;
        int saved = 0;
        auto a = pause.signalChanged().connect([&] { ++notified; });
        auto b = settings->observe(AgentPause::SettingsKey, [&] { ++saved; });
        pause.setPaused(true);
        pause.setPaused(true);
        EXPECT_EQ(notified, 1);
        EXPECT_EQ(saved, 1);
        pause.setPaused(false);
        pause.setPaused(true);
        EXPECT_EQ(notified, 3);
    }
    auto settings = Platform::Settings::open(file);
    EXPECT_TRUE(AgentPause(*settings).isPaused());

    // A switch that cannot be stored still holds now, and says it was not kept.
    AgentPause pause(*settings);
    std::vector<std::string> notSaved;
    auto watch = pause.signalNotSaved().connect(
        [&](const Platform::Error& error) { notSaved.push_back(error.message); });
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    pause.setPaused(false);
    EXPECT_FALSE(pause.isPaused());
    ASSERT_EQ(notSaved.size(), 1u);
    EXPECT_FALSE(notSaved[0].empty());
    pause.setPaused(false);
    EXPECT_EQ(notSaved.size(), 1u) << "no change, no write, nothing to tell";
}
