#include "FenwixBrowserKit/Stores/StoreText.h"

#include <gtest/gtest.h>

#include "FenwixBrowserKit/Stores/StoredDate.h"
#include "Platform/Uuid.h"

using namespace Fenwix::StoreText;

namespace {

TEST(StoreText, TrimsSpacesAndTabsButNotLineBreaks) {
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"  Work\t", "Work"}, {"\u00A0Work\u3000", "Work"}, // no-break and ideographic spaces
        {"Work\n", "Work\n"}, {"\u2028Work", "\u2028Work"}, {" \t ", ""}, {"a b", "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimmedHorizontalSpace(c.text), c.trimmed);
    }
}

TEST(StoreText, AddressParts) {
    struct Case {
        const char* url;
        std::optional<std::string> scheme;
        std::optional<std::string> host;
    } cases[] = {
        {"HTTPS://Blog.Test/x", "https", "Blog.Test"}, {"about:blank", "about", std::nullopt},
        {"file:///tmp/x", "file", std::nullopt},       {"blog.test/x", std::nullopt, std::nullopt},
        {"https://[::1]:8080/", "https", "::1"},       {"https://blog.test/%zz", std::nullopt, std::nullopt},
        {"https://a b.test/", "https", "a b.test"},    {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(urlScheme(c.url), c.scheme);
        EXPECT_EQ(urlHost(c.url), c.host);
    }
}

TEST(StoreText, UuidsReadInAnyCaseAndWriteUpperCase) {
    auto id = Platform::Uuid::parse("6f1c2a4e-3b7d-4c1e-9a2b-1d3e5f7a9b0c");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->text(), "6F1C2A4E-3B7D-4C1E-9A2B-1D3E5F7A9B0C");
    EXPECT_FALSE(Platform::Uuid::parse("6f1c2a4e3b7d4c1e9a2b1d3e5f7a9b0c"));
    EXPECT_FALSE(Platform::Uuid::parse("not a uuid"));
    auto made = Platform::Uuid::random();
    EXPECT_EQ(Platform::Uuid::parse(made.text()), made);
    EXPECT_NE(made, Platform::Uuid::random());
}

} // namespace

namespace {

TEST(StoredDate, RoundTripsThroughSecondsSince2001) {
    using namespace std::chrono;
    using Date = Platform::Clock::Date;
    struct Case {
        const char* name;
        Date date;
        double seconds;
    } cases[] = {
        {"the reference date", Date(seconds(978'307'200)), 0.0},
        {"a quarter second", Date(seconds(1'700'000'000) + milliseconds(250)), 721'692'800.25},
        {"before 2001", Date(seconds(946'684'800) + milliseconds(500)), -31'622'399.5},
        {"microseconds", Date(seconds(1'800'000'000) + microseconds(123'456)), 821'692'800.123456},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = Platform::Json::encode(c.date);
        ASSERT_TRUE(json.ok());
        EXPECT_DOUBLE_EQ(json->get<double>(), c.seconds);
        auto back = Platform::Json::decode<Date>(*json);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(duration_cast<microseconds>(back->time_since_epoch()),
                  duration_cast<microseconds>(c.date.time_since_epoch()));
        // Written again, the value is the same text: a stored list does not drift by being rewritten.
        EXPECT_EQ(Platform::Json::encodeText(*back).value(), Platform::Json::encodeText(c.date).value());
    }
    EXPECT_FALSE(Platform::Json::decodeText<Date>("1e300").ok());
    EXPECT_FALSE(Platform::Json::decodeText<Date>("\"yesterday\"").ok());
}

} // namespace
