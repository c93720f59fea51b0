#include <gtest/gtest.h>

#include "FenwixBrowserKit/Extensions/ChromeStorePage.h"
#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"

using Fenwix::ChromeStorePage;
using Fenwix::WebExtensions;
using Json = Platform::Json::Value;
namespace Store = Fenwix::ChromeWebStore;

namespace {

const std::string ID = std::string(31, 'b') + "c";
const std::string Page = "https://chromewebstore.google.com/detail/some-name/" + ID;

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
        {"detail page", message(ID, "Tool"), Page, WebExtensions::StoreRequest{ID, "Tool"}},
        {"short detail path",
         message(ID, "Tool", true, "https://chromewebstore.google.com",
                 "https://chromewebstore.google.com/detail/" + ID),
         std::nullopt, WebExtensions::StoreRequest{ID, "Tool"}},
        {"iframe", message(ID, "Tool", false), Page, std::nullopt},
        {"http origin", message(ID, "Tool", true, "http://chromewebstore.google.com"), Page, std::nullopt},
        {"foreign origin", message(ID, "Tool", true, "https://evil.test"), Page, std::nullopt},
        {"id unlike the URL's", message(std::string(32, 'a'), "Tool"), Page, std::nullopt},
        {"id with q",
         message(std::string(31, 'b') + "q", "Tool", true, "https://chromewebstore.google.com",
                 "https://chromewebstore.google.com/detail/x/" + std::string(31, 'b') + "q"),
         std::nullopt, std::nullopt},
        {"reviews sub-page",
         message(ID, "Tool", true, "https://chromewebstore.google.com", Page + "/reviews"), Page + "/reviews",
         std::nullopt},
        {"view elsewhere", message(ID, "Tool"),
         "https://chromewebstore.google.com/detail/x/" + std::string(32, 'a'), std::nullopt},
        {"300-character name", message(ID, long300), Page,
         WebExtensions::StoreRequest{ID, std::string(120, 'n')}},
        {"characters, not bytes", message(ID, accented), Page,
         WebExtensions::StoreRequest{ID, std::string(119, 'a') + "é"}},
        {"no name", message(ID, nullptr), Page, WebExtensions::StoreRequest{ID, ""}},
        {"name not text", message(ID, 5), Page, WebExtensions::StoreRequest{ID, ""}},
        {"id not text", message(5, "Tool"), Page, std::nullopt},
        {"not an object", Json::array({ID}), Page, std::nullopt},
        {"no frame", Json{{"id", ID}}, Page, std::nullopt},
        {"no href, the view's address", message(ID, "Tool", true, "https://chromewebstore.google.com", ""),
         Page, WebExtensions::StoreRequest{ID, "Tool"}},
        {"no href and no view", message(ID, "Tool", true, "https://chromewebstore.google.com", ""),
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
        {Page, ID},
        {"https://chromewebstore.google.com/detail/" + ID, ID},
        {"https://chromewebstore.google.com/detail/" + ID + "/reviews", std::nullopt},
        {"https://other.test/detail/" + ID, std::nullopt},
        {"https://CHROMEWEBSTORE.google.com.evil.test/detail/" + ID, std::nullopt},
        {"file:///detail/" + ID, std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Store::idFromURL(c.url), c.id);
    }
}

} // namespace
