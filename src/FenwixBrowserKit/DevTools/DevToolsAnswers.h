#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The texts of the DevTools answers that the browser writes itself.
namespace Fenwix::DevToolsAnswers {

inline constexpr int ErrorCode = -32000;
inline constexpr const char* ScreenshotUnavailable = "couldn't take the screenshot";

// {"id": id, "result": result} as compact UTF-8 JSON; nothing when it cannot
// be written (text that is not UTF-8).
std::optional<std::string> reply(const nlohmann::json& id, const nlohmann::json& result);
// {"id": id, "error": {"code": -32000, "message": message}}.
std::optional<std::string> errorReply(const nlohmann::json& id, const std::string& message);

// A member of an object as a double when it is a number of any kind, else 0.
double metric(const nlohmann::json& object, const char* key);
// "Page.getLayoutMetrics"' result from the page's measurements {w, h, x, y,
// vw, vh}: measured values as floating-point numbers, constants as integers.
nlohmann::json layoutMetrics(const nlohmann::json& measured);

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};
// The pixels of an image `imageWidth` by `imageHeight` taken of a view
// `viewWidth` wide that a clip {x, y, width, height} in view units covers:
// scaled, cut to the image and widened outward to whole pixels. Nothing when
// nothing of the image is left or the numbers make no rectangle.
std::optional<PixelRect> clipPixels(const nlohmann::json& clip, int imageWidth, int imageHeight,
                                    double viewWidth);

} // namespace Fenwix::DevToolsAnswers
