#include "TrellikProtocol/Frame.h"

#include "TrellikProtocol/LargeStrings.h"

namespace Trellik::FrameCoder {

namespace {

namespace Json = Platform::Json;

constexpr std::string_view DataKey = "data";

// Reads a parsed frame, moving its image data out of the parsed value rather
// than copying a megabyte. A string under "data" cannot fail to read, so
// taking it first changes nothing else.
Platform::Result<Frame> decodeTakingData(Json::Value& json) {
    std::optional<std::string> data;
    if (json.is_object()) {
        auto it = json.find(DataKey);
        if (it != json.end() && it->is_string()) {
            data = std::move(it->get_ref<std::string&>());
            json.erase(it);
        }
    }
    auto frame = Json::decode<Frame>(json);
    if (frame && data)
        frame->data = std::move(data);
    return frame;
}

} // namespace

Platform::Result<std::string> encode(const Frame& frame) {
    auto json = Json::encode(frame);
    TRY(json);
    if (auto text = LargeStrings::dump(*json))
        return std::move(*text);
    return Json::dump(*json);
}

Platform::Result<Frame> decode(std::string_view text) {
    if (text.size() >= LargeStrings::MinTextLength) {
        if (auto json = LargeStrings::parse(text))
            return decodeTakingData(*json);
    }
    return Json::decodeText<Frame>(text);
}

} // namespace Trellik::FrameCoder
