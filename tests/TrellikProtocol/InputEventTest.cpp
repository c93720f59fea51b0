#include "TrellikProtocol/InputEvent.h"

#include <gtest/gtest.h>

#include <limits>

#include "ProtocolTestSupport.h"

using namespace Trellik;
namespace Json = Platform::Json;
using Modifiers = InputEvent::Modifiers;

TEST(InputEventModifiers, SetOperations) {
    Modifiers commandShift{Modifiers::Command, Modifiers::Shift};
    EXPECT_EQ(commandShift.rawValue(), 12);
    EXPECT_TRUE(Modifiers{}.isEmpty());
    EXPECT_TRUE(commandShift.contains(Modifiers{Modifiers::Shift}));
    EXPECT_FALSE(commandShift.contains(Modifiers{Modifiers::Option}));
    EXPECT_EQ(commandShift.unionWith(Modifiers{Modifiers::Option}).rawValue(), 13);
    EXPECT_EQ(commandShift.intersection(Modifiers{Modifiers::Shift, Modifiers::Control}),
              Modifiers{Modifiers::Shift});
    EXPECT_EQ(commandShift.subtracting(Modifiers{Modifiers::Command}), Modifiers{Modifiers::Shift});
    EXPECT_EQ(Modifiers(3), (Modifiers{Modifiers::Option, Modifiers::Control}));
}

TEST(InputEvent, ConstructorsWriteTheirKeys) {
    using Keys = std::vector<std::string>;
    struct Case {
        const char* name;
        InputEvent event;
        Keys keys;
    };
    auto click = InputEvent::click(10, 20);
    const Case cases[] = {
        {"press of a click", click[0], Keys{"button", "clickCount", "kind", "type", "x", "y"}},
        {"release of a click", click[1], Keys{"button", "clickCount", "kind", "type", "x", "y"}},
        {"mouse with click count 0", InputEvent::mouse("moved", 1, 2, "none", 0),
         Keys{"button", "clickCount", "kind", "type", "x", "y"}},
        {"wheel has no type", InputEvent::wheel(1, 2, 0, -120), Keys{"deltaX", "deltaY", "kind", "x", "y"}},
        {"key", InputEvent::keyEvent("down", "Enter", std::nullopt, 13),
         Keys{"key", "keyCode", "kind", "type"}},
        {"key with modifiers",
         InputEvent::keyEvent("down", "a", "KeyA", std::nullopt, "a", {Modifiers::Command}),
         Keys{"code", "key", "kind", "modifiers", "text", "type"}},
        {"touch", InputEvent::touch("start", {{1, 2, 3}}), Keys{"kind", "points", "type"}},
        {"general with an empty modifier set",
         InputEvent(InputEvent::Kind::Key, "up", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, Modifiers{}),
         Keys{"kind", "type"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keysOf(encoded(c.event)), c.keys);
    }
}

TEST(InputEvent, ClickIsPressThenRelease) {
    auto events = InputEvent::click(10.5, 20, {Modifiers::Shift});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "pressed");
    EXPECT_EQ(events[1].type, "released");
    for (const auto& event : events) {
        EXPECT_EQ(event.kind, InputEvent::Kind::Mouse);
        EXPECT_EQ(event.button, "left");
        EXPECT_EQ(event.clickCount, 1);
        EXPECT_EQ(event.x, 10.5);
        EXPECT_EQ(event.y, 20);
        EXPECT_EQ(event.modifiers, 8);
    }
    EXPECT_EQ(encoded(InputEvent::click(1, 2)[0]), (Json::Value{{"kind", "mouse"},
                                                                {"type", "pressed"},
                                                                {"x", 1.0},
                                                                {"y", 2.0},
                                                                {"button", "left"},
                                                                {"clickCount", 1}}));
}

TEST(InputEvent, ModifiersAndCountsAreWrittenAsIntegers) {
    auto key = encoded(InputEvent::keyEvent("down", "s", std::nullopt, std::nullopt, std::nullopt,
                                            {Modifiers::Command, Modifiers::Shift}));
    EXPECT_EQ(key["modifiers"], 12);
    EXPECT_EQ(key["kind"], "key");
    EXPECT_EQ(encoded(InputEvent::mouse("moved", 0, 0, "none", 0))["clickCount"], 0);
}

TEST(InputEvent, KindNames) {
    struct Case {
        InputEvent::Kind kind;
        const char* name;
    };
    const Case cases[] = {{InputEvent::Kind::Mouse, "mouse"},
                          {InputEvent::Kind::Wheel, "wheel"},
                          {InputEvent::Kind::Key, "key"},
                          {InputEvent::Kind::Touch, "touch"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(InputEvent(c.kind))["kind"], c.name);
        EXPECT_EQ(Json::decode<InputEvent>(Json::Value{{"kind", c.name}})->kind, c.kind);
    }
}

TEST(InputEvent, Reading) {
    auto onlyKind = Json::decodeText<InputEvent>(R"({"kind":"wheel"})");
    ASSERT_TRUE(onlyKind);
    EXPECT_EQ(*onlyKind, InputEvent(InputEvent::Kind::Wheel));
    for (const char* bad :
         {R"({"kind":"pen"})", R"({"type":"down"})", R"({"kind":"Mouse"})", R"({"kind":1})",
          R"({"kind":"touch","points":[{"id":1,"x":2}]})", R"({"kind":"key","keyCode":13.5})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Json::decodeText<InputEvent>(bad));
    }
    expectRoundTrip(InputEvent::touch("move", {{1, 2.5, 3}, {2, -1, 0}}, {Modifiers::Control}));
    expectRoundTrip(InputEvent(InputEvent::Kind::Key, "down", 1, 2, "left", 2, 3, 4, "k", "KeyK", 75, "k",
                               std::vector<InputEvent::TouchPoint>{}, {Modifiers::Option}));
}

TEST(InputEvent, Params) {
    auto empty = InputEvent::params({});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty.at("events"), JSONValue(JSONValue::Array{}));

    auto params = InputEvent::params(InputEvent::click(3, 4));
    const auto* events = params.at("events").arrayValue();
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0].member("type")->stringValue() ? *(*events)[0].member("type")->stringValue() : "",
              "pressed");
    EXPECT_EQ((*events)[1].member("clickCount")->numberValue(), 1.0);
    EXPECT_FALSE((*events)[0].member("modifiers"));

    // One event that cannot be written drops the whole list.
    std::vector<InputEvent> withNaN = InputEvent::click(1, 1);
    withNaN.push_back(InputEvent::mouse("moved", std::numeric_limits<double>::quiet_NaN(), 1, "none", 0));
    EXPECT_EQ(InputEvent::params(withNaN).at("events"), JSONValue(JSONValue::Array{}));
    std::vector<InputEvent> withInfinity{InputEvent::wheel(0, 0, std::numeric_limits<double>::infinity(), 0)};
    EXPECT_EQ(InputEvent::params(withInfinity).at("events"), JSONValue(JSONValue::Array{}));
}
