#include "FenwixBrowserKit/DevTools/DevToolsAnswers.h"

#include <gtest/gtest.h>

#include <limits>

namespace Answers = Fenwix::DevToolsAnswers;
using Answers::PixelRect;
using nlohmann::json;

TEST(DevToolsAnswers, ReplyEnvelopesByteForByte) {
    EXPECT_EQ(Answers::reply(7, json::object()), R"({"id":7,"result":{}})");
    EXPECT_EQ(Answers::reply("a", json{{"success", true}}), R"({"id":"a","result":{"success":true}})");
    EXPECT_EQ(Answers::reply(nullptr, json::object()), R"({"id":null,"result":{}})");
    EXPECT_EQ(Answers::errorReply(3, "couldn't take the screenshot"),
              R"({"error":{"code":-32000,"message":"couldn't take the screenshot"},"id":3})");
    EXPECT_EQ(Answers::errorReply(json::array({1}), "x\"y"),
              R"({"error":{"code":-32000,"message":"x\"y"},"id":[1]})");
    // Text that is not UTF-8 cannot be written: nothing is sent.
    EXPECT_FALSE(Answers::errorReply(1, "\xff").has_value());
}

TEST(DevToolsAnswers, LayoutMetricsWriteMeasuresAsFloatsAndConstantsAsIntegers) {
    json measured = {{"w", 1280}, {"h", 2000.5}, {"x", 0}, {"y", 12.25}, {"vw", 1280}, {"vh", 800}};
    json metrics = Answers::layoutMetrics(measured);
    EXPECT_EQ(metrics["layoutViewport"].dump(),
              R"({"clientHeight":800.0,"clientWidth":1280.0,"pageX":0.0,"pageY":12.25})");
    EXPECT_EQ(
        metrics["visualViewport"].dump(),
        R"({"clientHeight":800.0,"clientWidth":1280.0,"offsetX":0,"offsetY":0,"pageX":0.0,"pageY":12.25,"scale":1,"zoom":1})");
    EXPECT_EQ(metrics["contentSize"].dump(), R"({"height":2000.5,"width":1280.0,"x":0,"y":0})");
    EXPECT_EQ(metrics["cssLayoutViewport"], metrics["layoutViewport"]);
    EXPECT_EQ(metrics["cssVisualViewport"], metrics["visualViewport"]);
    EXPECT_EQ(metrics["cssContentSize"], metrics["contentSize"]);
    EXPECT_EQ(metrics.size(), 6u);

    // What is not an object, or not a number, reads as 0.
    json fromNothing = Answers::layoutMetrics("text");
    EXPECT_EQ(fromNothing["contentSize"].dump(), R"({"height":0.0,"width":0.0,"x":0,"y":0})");
    json wrongTypes = Answers::layoutMetrics(json{{"w", "10"}, {"h", true}, {"vw", nullptr}});
    EXPECT_EQ(wrongTypes["contentSize"]["width"], 0.0);
    EXPECT_EQ(wrongTypes["layoutViewport"]["clientWidth"], 0.0);
}

TEST(DevToolsAnswers, ClipsOnATwoHundredByHundredImageOfAHundredWideView) {
    const double huge = 1e300;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        json clip;
        std::optional<PixelRect> pixels;
    } cases[] = {
        {"inside", {{"x", 10}, {"y", 5}, {"width", 20}, {"height", 10}}, PixelRect{20, 10, 40, 20}},
        {"fractions widen outward",
         {{"x", 10.3}, {"y", 5.2}, {"width", 1.1}, {"height", 1}},
         PixelRect{20, 10, 3, 3}},
        {"across the right edge",
         {{"x", 90}, {"y", 40}, {"width", 50}, {"height", 50}},
         PixelRect{180, 80, 20, 20}},
        {"across the top-left",
         {{"x", -10}, {"y", -10}, {"width", 20}, {"height", 20}},
         PixelRect{0, 0, 20, 20}},
        {"the whole image", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 50}}, PixelRect{0, 0, 200, 100}},
        {"scale member unused",
         {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}, {"scale", 3}},
         PixelRect{0, 0, 20, 20}},
        {"outside", {{"x", 150}, {"y", 0}, {"width", 10}, {"height", 10}}, std::nullopt},
        {"below", {{"x", 0}, {"y", 60}, {"width", 10}, {"height", 10}}, std::nullopt},
        {"empty", {{"x", 10}, {"y", 10}, {"width", 0}, {"height", 10}}, std::nullopt},
        {"missing members", json::object(), std::nullopt},
        {"negative size", {{"x", 20}, {"y", 20}, {"width", -10}, {"height", -10}}, PixelRect{20, 20, 20, 20}},
        {"huge size", {{"x", 0}, {"y", 0}, {"width", huge}, {"height", huge}}, PixelRect{0, 0, 200, 100}},
        {"huge origin", {{"x", huge}, {"y", huge}, {"width", 10}, {"height", 10}}, std::nullopt},
        {"huge negative origin",
         {{"x", -huge}, {"y", -huge}, {"width", huge}, {"height", huge}},
         std::nullopt},
        {"overflowing to infinity", {{"x", 1e308}, {"y", 0}, {"width", 1e308}, {"height", 10}}, std::nullopt},
        {"max double",
         {{"x", 0}, {"y", 0}, {"width", std::numeric_limits<double>::max()}, {"height", 1}},
         std::nullopt},
        {"infinite (never from JSON, still refused)",
         {{"x", 0}, {"y", 0}, {"width", inf}, {"height", 1}},
         std::nullopt},
        {"large integers", {{"x", INT64_MIN}, {"y", 0}, {"width", INT64_MAX}, {"height", 10}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Answers::clipPixels(c.clip, 200, 100, 100), c.pixels);
    }
    EXPECT_FALSE(Answers::clipPixels(cases[0].clip, 200, 100, 0).has_value());
    EXPECT_FALSE(Answers::clipPixels(cases[0].clip, 0, 100, 100).has_value());
}
