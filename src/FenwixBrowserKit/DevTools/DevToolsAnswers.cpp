#include "FenwixBrowserKit/DevTools/DevToolsAnswers.h"

#include <algorithm>
#include <cmath>

namespace Fenwix::DevToolsAnswers {

using nlohmann::json;

namespace {

std::optional<std::string> dumped(const json& value) {
    try {
        return value.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> reply(const json& id, const json& result) {
    return dumped(json{{"id", id}, {"result", result}});
}

std::optional<std::string> errorReply(const json& id, const std::string& message) {
    return dumped(json{{"id", id}, {"error", {{"code", ErrorCode}, {"message", message}}}});
}

double metric(const json& object, const char* key) {
    if (!object.is_object())
        return 0;
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0;
}

json layoutMetrics(const json& measured) {
    double w = metric(measured, "w"), h = metric(measured, "h");
    double x = metric(measured, "x"), y = metric(measured, "y");
    double vw = metric(measured, "vw"), vh = metric(measured, "vh");
    json layout = {{"pageX", x}, {"pageY", y}, {"clientWidth", vw}, {"clientHeight", vh}};
    json visual = {{"offsetX", 0},      {"offsetY", 0},       {"pageX", x}, {"pageY", y},
                   {"clientWidth", vw}, {"clientHeight", vh}, {"scale", 1}, {"zoom", 1}};
    json content = {{"x", 0}, {"y", 0}, {"width", w}, {"height", h}};
    return json{{"layoutViewport", layout},    {"visualViewport", visual},    {"contentSize", content},
                {"cssLayoutViewport", layout}, {"cssVisualViewport", visual}, {"cssContentSize", content}};
}

std::optional<PixelRect> clipPixels(const json& clip, int imageWidth, int imageHeight, double viewWidth) {
    if (imageWidth <= 0 || imageHeight <= 0 || !(viewWidth > 0) || !std::isfinite(viewWidth))
        return std::nullopt;
    double scale = double(imageWidth) / viewWidth;
    double x = metric(clip, "x") * scale, y = metric(clip, "y") * scale;
    double width = metric(clip, "width") * scale, height = metric(clip, "height") * scale;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
        return std::nullopt;
    // A negative size stands for the rectangle on the other side of its origin.
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    double left = std::max(x, 0.0), top = std::max(y, 0.0);
    double right = std::min(x + width, double(imageWidth)),
           bottom = std::min(y + height, double(imageHeight));
    if (!(right > left) || !(bottom > top))
        return std::nullopt;
    // Everything is inside [0, image size] now, so the conversions are exact.
    int l = int(std::floor(left)), t = int(std::floor(top));
    int r = int(std::ceil(right)), b = int(std::ceil(bottom));
    return PixelRect{l, t, r - l, b - t};
}

} // namespace Fenwix::DevToolsAnswers
