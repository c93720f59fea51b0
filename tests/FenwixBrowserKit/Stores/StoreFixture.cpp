#include "StoreFixture.h"

#include <gtest/gtest.h>

#include "Platform/Files.h"

namespace StoreTests {

Platform::Json::Value StoreFixture::readJson(const std::filesystem::path& file) const {
    auto json = Platform::Files::readJson(file);
    EXPECT_TRUE(json.ok()) << file;
    return json ? *json : Platform::Json::Value();
}

void StoreFixture::writeText(const std::filesystem::path& file, const std::string& text) const {
    ASSERT_TRUE(Platform::Files::writeAtomically(file, text).ok()) << file;
}

} // namespace StoreTests
