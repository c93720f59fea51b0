#pragma once

#include <cstdint>
#include <string>

#include "TrellikProtocol/Frame.h"

// A megabyte of Base64 picture, pseudo-random so that nothing compresses it away.
inline const std::string& base64Picture() {
    static const std::string data = [] {
        static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text(size_t(1) << 20, 'A');
        uint32_t state = 12345;
        for (auto& c : text) {
            state = state * 1103515245 + 12345;
            c = Alphabet[(state >> 16) & 63];
        }
        return text;
    }();
    return data;
}

// A "screencast_frame" as the hub sends it: that picture with typical metadata.
inline const std::string& screencastFrameText() {
    static const std::string text =
        Trellik::FrameCoder::encode(
            Trellik::Frame::screencastFrame(
                42, base64Picture(), Trellik::ScreencastMetadata{1280, 800, 2, 0, 312.5, 1765843200123.25}))
            .value();
    return text;
}
