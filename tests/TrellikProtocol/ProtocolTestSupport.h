#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Json.h"

// The JSON object a value writes; fails the test when it cannot be written.
template <typename T> Platform::Json::Value encoded(const T& value) {
    auto text = Platform::Json::encodeText(value);
    EXPECT_TRUE(text) << text.error().message;
    if (!text)
        return {};
    return Platform::Json::parse(*text).value();
}

// The keys of a JSON object, sorted.
inline std::vector<std::string> keysOf(const Platform::Json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Writes a value as text, reads it back, and expects an equal value.
template <typename T> void expectRoundTrip(const T& value) {
    auto text = Platform::Json::encodeText(value);
    ASSERT_TRUE(text) << text.error().message;
    auto back = Platform::Json::decodeText<T>(*text);
    ASSERT_TRUE(back) << *text << ": " << back.error().message;
    EXPECT_TRUE(*back == value) << *text;
}

template <typename T> bool readsAs(const char* text) {
    return Platform::Json::decodeText<T>(text).ok();
}
