#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"
#include "FenwixBrowserKit/Links/FenwixInfo.h"

#include <gtest/gtest.h>

using namespace Fenwix;
namespace Json = Platform::Json;

namespace {
FenwixSite site(std::string name) {
    FenwixSite s;
    s.name = std::move(name);
    return s;
}
std::vector<std::string> names(const std::vector<FenwixSite>& sites) {
    std::vector<std::string> out;
    for (const auto& s : sites)
        out.push_back(s.name);
    return out;
}
} // namespace

TEST(FenwixSiteJSON, OnlyNameIsRequiredAndNullReadsAsAbsent) {
    auto full = Json::decodeText<std::vector<FenwixSite>>(
        R"([{"name":"shop","tld":"localdev","path":"/home/me/Sites/shop","type":"laravel","isSecure":true,
             "phpVersion":"8.3","lastAccessed":"2026-01-02T03:04:05Z","address":"https://shop.localdev/","more":1},
            {"name":"blog","tld":null,"isSecure":null}])");
    ASSERT_TRUE(full) << full.error().message;
    ASSERT_EQ(full->size(), 2u);
    const FenwixSite& shop = full.value()[0];
    EXPECT_EQ(shop.tld, "localdev");
    EXPECT_EQ(shop.path, "/home/me/Sites/shop");
    EXPECT_EQ(shop.type, "laravel");
    EXPECT_EQ(shop.isSecure, true);
    EXPECT_EQ(shop.phpVersion, "8.3");
    EXPECT_EQ(shop.lastAccessed, "2026-01-02T03:04:05Z");
    EXPECT_EQ(shop.address, "https://shop.localdev/");
    EXPECT_EQ(full.value()[1], site("blog"));

    for (const char* bad :
         {R"([{"tld":"test"}])", R"([{"name":"a","isSecure":"yes"}])", R"({"name":"a"})", "nope"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Json::decodeText<std::vector<FenwixSite>>(bad));
    }
}

TEST(FenwixSiteURL, AddressOrBuiltFromNameAndTLD) {
    struct Case {
        const char* name;
        FenwixSite site;
        std::optional<std::string> expected;
    };
    FenwixSite secure = site("shop");
    secure.isSecure = true;
    secure.tld = "localdev";
    FenwixSite withAddress = site("shop");
    withAddress.address = "http://127.0.0.1:8123/";
    FenwixSite badAddress = site("shop");
    badAddress.address = "not a url";
    FenwixSite insecure = site("blog");
    insecure.isSecure = false;
    const Case cases[] = {
        {"name only", site("blog"), "http://blog.test/"},
        {"explicitly not secure", insecure, "http://blog.test/"},
        {"secure with its own tld", secure, "https://shop.localdev/"},
        {"parsable address wins", withAddress, "http://127.0.0.1:8123/"},
        {"unparsable address falls back", badAddress, "http://shop.test/"},
        {"name that makes no URL", site("my shop"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.site.url("test"), c.expected);
    }
}

TEST(FenwixSiteFilter, TrimmedCaseInsensitiveNameOrPath) {
    FenwixSite s = site("ShopFront");
    s.path = "/home/me/Projects/Acme";
    struct Case {
        const char* query;
        bool matches;
    };
    const Case cases[] = {
        {"", true},          {"   ", true},  {"\t", true},       {"shop", true},  {"FRONT", true},
        {"  front\t", true}, {"acme", true}, {"projects", true}, {"blog", false}, {"shop\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(s.matches(c.query), c.matches);
    }
    EXPECT_FALSE(site("ShopFront").matches("acme"));
}

TEST(FenwixSiteFolder, LastComponentOfPath) {
    FenwixSite s = site("a");
    EXPECT_EQ(s.folderName(), std::nullopt);
    s.path = "/home/me/Sites/shop";
    EXPECT_EQ(s.folderName(), "shop");
    s.path = "/home/me/Sites/shop/";
    EXPECT_EQ(s.folderName(), "shop");
}

TEST(FenwixSiteOrder, NaturalCaseInsensitiveAndStable) {
    std::vector<FenwixSite> sites{site("site10"), site("Banana"), site("site2"), site("apple")};
    FenwixSite::sortByName(sites);
    EXPECT_EQ(names(sites), (std::vector<std::string>{"apple", "Banana", "site2", "site10"}));

    FenwixSite first = site("same");
    first.type = "first";
    FenwixSite second = site("same");
    second.type = "second";
    std::vector<FenwixSite> equal{first, second};
    FenwixSite::sortByName(equal);
    EXPECT_EQ(equal[0].type, "first");
    EXPECT_EQ(equal[1].type, "second");
}

TEST(AccessLogJSON, MissingMembersAreEmpty) {
    auto empty = Json::decodeText<AccessLog>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.value(), AccessLog{});
    auto full = Json::decodeText<AccessLog>(R"({"site":"shop","lines":["GET / 200","GET /a 404"]})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->site, "shop");
    EXPECT_EQ(full->lines, (std::vector<std::string>{"GET / 200", "GET /a 404"}));
    EXPECT_FALSE(Json::decodeText<AccessLog>(R"({"lines":"GET /"})"));
}

TEST(FenwixLinkErrors, ExactTexts) {
    Platform::Error off = Platform::errorOf(FenwixLinkError::DevBrowsersOff);
    EXPECT_EQ(
        off.message,
        "Dev Browsers are off in Fenwix. Turn them on (fenwix browsers on) to let agents use this browser.");
    EXPECT_EQ(off.domain, "FenwixLinkError");
    Platform::Error failure = Platform::errorOf(FenwixCLI::Failure::Failed, "fenwix exited with 2");
    EXPECT_EQ(failure.domain, "FenwixCLI.Failure");
    EXPECT_EQ(failure.message, "fenwix exited with 2");
    EXPECT_TRUE(Platform::errorIs(failure, FenwixCLI::Failure::Failed));
}
