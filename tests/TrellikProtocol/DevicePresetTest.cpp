#include "TrellikProtocol/DevicePreset.h"

#include <gtest/gtest.h>

#include <set>

#include "ProtocolTestSupport.h"

using namespace Trellik;
namespace Json = Platform::Json;

namespace {

const std::string Phone =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/18.0 Mobile/15E148 Safari/604.1";
const std::string Tablet =
    "Mozilla/5.0 (iPad; CPU OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Mobile/15E148 Safari/604.1";

} // namespace

TEST(DevicePreset, TableInOrder) {
    const std::vector<DevicePreset> expected{
        {"desktop", "Desktop", 1280, 800, std::nullopt},
        {"laptop", "Laptop", 1440, 900, std::nullopt},
        {"iphone", "iPhone", 393, 852, Phone},
        {"iphone-pro-max", "iPhone Pro Max", 440, 956, Phone},
        {"ipad", "iPad", 820, 1180, Tablet},
        {"ipad-landscape", "iPad (landscape)", 1180, 820, Tablet},
    };
    EXPECT_EQ(DevicePreset::all(), expected);
    EXPECT_EQ(&DevicePreset::all(), &DevicePreset::all());
    EXPECT_EQ(Phone.size(), 135u);
    EXPECT_EQ(Tablet.size(), 126u);
    std::set<std::string> ids;
    for (const auto& preset : DevicePreset::all())
        ids.insert(preset.id);
    EXPECT_EQ(ids.size(), 6u);
}

TEST(DevicePreset, Named) {
    struct Case {
        const char* id;
        const char* expected; // nullptr: absent
    };
    const Case cases[] = {
        {"", "desktop"},
        {"reset", "desktop"},
        {"desktop", "desktop"},
        {"ipad", "ipad"},
        {"ipad-landscape", "ipad-landscape"},
        {"iphone-pro-max", "iphone-pro-max"},
        {"Desktop", nullptr},
        {"DESKTOP", nullptr},
        {" desktop", nullptr},
        {"custom", nullptr},
        {"Reset", nullptr},
        {"tv", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto preset = DevicePreset::named(c.id);
        if (!c.expected) {
            EXPECT_FALSE(preset);
            continue;
        }
        ASSERT_TRUE(preset);
        EXPECT_EQ(preset->id, c.expected);
    }
    auto landscape = DevicePreset::named("ipad-landscape").value();
    auto portrait = DevicePreset::named("ipad").value();
    EXPECT_EQ(landscape.width, portrait.height);
    EXPECT_EQ(landscape.height, portrait.width);
    EXPECT_EQ(landscape.userAgent, Tablet);
    EXPECT_EQ(portrait.userAgent, Tablet);
    EXPECT_FALSE(DevicePreset::named("")->userAgent);
}

TEST(DevicePreset, Json) {
    auto desktop = DevicePreset::named("desktop").value();
    EXPECT_EQ(keysOf(encoded(desktop)), (std::vector<std::string>{"height", "id", "name", "width"}));
    EXPECT_EQ(encoded(desktop),
              Json::parse(R"({"id":"desktop","name":"Desktop","width":1280,"height":800})").value());
    for (const auto& preset : DevicePreset::all())
        expectRoundTrip(preset);
    EXPECT_TRUE(readsAs<DevicePreset>(R"({"id":"x","name":"X","width":1,"height":2})"));
    EXPECT_FALSE(readsAs<DevicePreset>(R"({"id":"x","name":"X","height":2})"));
    EXPECT_FALSE(readsAs<DevicePreset>(R"({"id":"x","name":"X","width":1.5,"height":2})"));
    EXPECT_FALSE(readsAs<DevicePreset>(R"({"id":"x","width":1,"height":2})"));
    // Preset texts compare exactly, not by canonical equivalence.
    EXPECT_NE((DevicePreset{"caf\u00e9", "n", 1, 1}), (DevicePreset{"cafe\u0301", "n", 1, 1}));
}
