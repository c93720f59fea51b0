#include <gtest/gtest.h>

#include "FenwixBrowserKit/Extensions/ChromeStorePage.h"
#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"

using Fenwix::ChromeStorePage;
using Fenwix::WebExtensions;
using Json = Platform::Json::Value;
namespace Store = Fenwix::ChromeWebStore;

namespace {

const std::string StorePageID = std::string(31, 'b') + "c";
const std::string Page = "https://chromewebstore.google.com/detail/some-name/" + StorePageID;

Json message(Json id, Json name, bool top = true, std::string origin = "https://chromewebstore.google.com",
             std::string href = Page) {
    Json m = {{"id", std::move(id)}, {"frame", {{"top", top}, {"origin", origin}, {"href", href}}}};
    if (!name.is_null())
        m["name"] = std::move(name);
    return m;
}

TEST(ChromeStorePageTest, HandleRaisesARequestOnlyForTheTopStorePageItNames) {
    const std::string long300(300, 'n');
    const std::string accented = std::string(119, 'a') + "éé";
    struct Case {
        const char* name;
        Json message;
        std::optional<std::string> viewURI;
        std::optional<WebExtensions::StoreRequest> expected;
    };
    const Case cases[] = {
        {"detail page", message(StorePageID, "Tool"), Page, WebExtensions::StoreRequest{StorePageID, "Tool"}},
        {"short detail path",
         message(StorePageID, "Tool", true, "https://chromewebstore.google.com",
                 "https://chromewebstore.google.com/detail/" + StorePageID),
         std::nullopt, WebExtensions::StoreRequest{StorePageID, "Tool"}},
        {"iframe", message(StorePageID, "Tool", false), Page, std::nullopt},
        {"http origin", message(StorePageID, "Tool", true, "http://chromewebstore.google.com"), Page,
         std::nullopt},
        {"foreign origin", message(StorePageID, "Tool", true, "https://evil.test"), Page, std::nullopt},
        {"id unlike the URL's", message(std::string(32, 'a'), "Tool"), Page, std::nullopt},
        {"id with q",
         message(std::string(31, 'b') + "q", "Tool", true, "https://chromewebstore.google.com",
                 "https://chromewebstore.google.com/detail/x/" + std::string(31, 'b') + "q"),
         std::nullopt, std::nullopt},
        {"reviews sub-page",
         message(StorePageID, "Tool", true, "https://chromewebstore.google.com", Page + "/reviews"),
         Page + "/reviews", std::nullopt},
        {"view elsewhere", message(StorePageID, "Tool"),
         "https://chromewebstore.google.com/detail/x/" + std::string(32, 'a'), std::nullopt},
        {"300-character name", message(StorePageID, long300), Page,
         WebExtensions::StoreRequest{StorePageID, std::string(120, 'n')}},
        {"characters, not bytes", message(StorePageID, accented), Page,
         WebExtensions::StoreRequest{StorePageID, std::string(119, 'a') + "é"}},
        {"no name", message(StorePageID, nullptr), Page, WebExtensions::StoreRequest{StorePageID, ""}},
        {"name not text", message(StorePageID, 5), Page, WebExtensions::StoreRequest{StorePageID, ""}},
        {"id not text", message(5, "Tool"), Page, std::nullopt},
        {"not an object", Json::array({StorePageID}), Page, std::nullopt},
        {"no frame", Json{{"id", StorePageID}}, Page, std::nullopt},
        {"no href, the view's address",
         message(StorePageID, "Tool", true, "https://chromewebstore.google.com", ""), Page,
         WebExtensions::StoreRequest{StorePageID, "Tool"}},
        {"no href and no view", message(StorePageID, "Tool", true, "https://chromewebstore.google.com", ""),
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChromeStorePage::handle(c.message, c.viewURI), c.expected);
    }
}

TEST(ChromeStorePageTest, IDFromURLNeedsTheStoreHostAndTheIDLast) {
    struct Case {
        std::string url;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {Page, StorePageID},
        {"https://chromewebstore.google.com/detail/" + StorePageID, StorePageID},
        {"https://chromewebstore.google.com/detail/" + StorePageID + "/reviews", std::nullopt},
        {"https://other.test/detail/" + StorePageID, std::nullopt},
        {"https://CHROMEWEBSTORE.google.com.evil.test/detail/" + StorePageID, std::nullopt},
        {"file:///detail/" + StorePageID, std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Store::idFromURL(c.url), c.id);
    }
}

} // namespace
