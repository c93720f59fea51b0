#include "FenwixBrowserKit/DevTools/NetworkEvents.h"

#include <gtest/gtest.h>

namespace Events = Fenwix::NetworkEvents;
using Fenwix::DocumentResponse;
using nlohmann::json;

namespace {

std::string joined(const std::vector<json>& events) {
    std::string text;
    for (const auto& event : events)
        text += event.dump() + "\n";
    return text;
}

Trellik::NetworkRequest documentLoad() {
    Trellik::NetworkRequest entry;
    entry.id = "r1";
    entry.url = "http://shop.test/";
    entry.type = "document";
    entry.status = 304;
    entry.startedAt = 1000;
    entry.responseStart = 1250.5;
    entry.responseEnd = 1500;
    entry.size = 2048;
    entry.decoded = 4096;
    entry.contentType = "text/plain";
    entry.protocol = "http/1.1";
    return entry;
}

DocumentResponse shopDocument() {
    return DocumentResponse{
        "http://shop.test/", "text/html", 200, {{"Content-Type", "text/html"}, {"X-Shop", "1"}}};
}

} // namespace

// The events as the frontend receives them (keys in nlohmann's sorted order).
TEST(NetworkEvents, DocumentLoadTakesTheDocumentResponse) {
    auto events = Events::eventsFor(documentLoad(), shopDocument(), "fenwix-1");
    EXPECT_EQ(
        joined(events),
        R"({"method":"Network.requestWillBeSent","params":{"documentURL":"http://shop.test/","initiator":{"type":"other"},"loaderId":"fenwix","request":{"headers":{},"initialPriority":"Medium","method":"GET","referrerPolicy":"strict-origin-when-cross-origin","url":"http://shop.test/"},"requestId":"fenwix-1","timestamp":1.0,"type":"Document","wallTime":1.0}}
{"method":"Network.responseReceived","params":{"loaderId":"fenwix","requestId":"fenwix-1","response":{"connectionId":0,"connectionReused":false,"encodedDataLength":2048,"fromDiskCache":false,"headers":{"Content-Type":"text/html","X-Shop":"1"},"mimeType":"text/html","protocol":"http/1.1","securityState":"unknown","status":200,"statusText":"OK","url":"http://shop.test/"},"timestamp":1.2505,"type":"Document"}}
{"method":"Network.loadingFinished","params":{"encodedDataLength":2048,"requestId":"fenwix-1","timestamp":1.5}}
)");
}

TEST(NetworkEvents, ImageLoadIgnoresTheDocumentResponse) {
    Trellik::NetworkRequest entry;
    entry.id = "r2";
    entry.url = "http://shop.test/logo.png";
    entry.type = "img";
    entry.startedAt = 2000;
    entry.responseStart = 0;
    entry.duration = 125;
    entry.size = 0;
    entry.decoded = 512;
    entry.page = "http://shop.test/";
    auto events = Events::eventsFor(entry, shopDocument(), "fenwix-2");
    EXPECT_EQ(
        joined(events),
        R"({"method":"Network.requestWillBeSent","params":{"documentURL":"http://shop.test/","initiator":{"type":"parser","url":"http://shop.test/"},"loaderId":"fenwix","request":{"headers":{},"initialPriority":"Medium","method":"GET","referrerPolicy":"strict-origin-when-cross-origin","url":"http://shop.test/logo.png"},"requestId":"fenwix-2","timestamp":2.0,"type":"Image","wallTime":2.0}}
{"method":"Network.responseReceived","params":{"loaderId":"fenwix","requestId":"fenwix-2","response":{"connectionId":0,"connectionReused":false,"encodedDataLength":0,"fromDiskCache":true,"headers":{},"mimeType":"image/png","protocol":"","securityState":"unknown","status":0,"statusText":"","url":"http://shop.test/logo.png"},"timestamp":2.0,"type":"Image"}}
{"method":"Network.loadingFinished","params":{"encodedDataLength":0,"requestId":"fenwix-2","timestamp":2.125}}
)");
}

TEST(NetworkEvents, EdgeCasesOfOneLoad) {
    Trellik::NetworkRequest empty;
    empty.id = "r0";
    EXPECT_TRUE(Events::eventsFor(empty, std::nullopt, "fenwix-1").empty());

    Trellik::NetworkRequest plain;
    plain.id = "r3";
    plain.url = "http://shop.test/data";
    auto events = Events::eventsFor(plain, shopDocument(), "fenwix-3");
    ASSERT_EQ(events.size(), 3u);
    const auto& sent = events[0]["params"];
    const auto& response = events[1]["params"]["response"];
    EXPECT_EQ(sent["documentURL"], "http://shop.test/data");
    EXPECT_EQ(sent["request"]["method"], "GET");
    EXPECT_EQ(sent["type"], "Other");
    EXPECT_EQ(sent["initiator"], json({{"type", "other"}}));
    EXPECT_EQ(response["status"], 0);
    EXPECT_EQ(response["statusText"], "");
    EXPECT_EQ(response["mimeType"], "");
    EXPECT_EQ(response["headers"], json::object());
    EXPECT_EQ(response["fromDiskCache"], false);
    EXPECT_EQ(events[2]["params"]["timestamp"], 0.0);

    plain.contentType = "application/x-thing";
    plain.status = 404;
    events = Events::eventsFor(plain, std::nullopt, "fenwix-4");
    EXPECT_EQ(events[1]["params"]["response"]["mimeType"], "application/x-thing");
    EXPECT_EQ(events[1]["params"]["response"]["statusText"], "Not Found");
}

TEST(NetworkEvents, ResourceTypes) {
    struct Case {
        const char* initiator;
        const char* url;
        const char* type;
    } cases[] = {
        {"document", "http://a.test/x.css", "Document"},
        {"iframe", "http://a.test/", "Document"},
        {"frame", "http://a.test/", "Document"},
        {"img", "http://a.test/style.css", "Image"},
        {"image", "http://a.test/", "Image"},
        {"script", "http://a.test/x.png", "Script"},
        {"video", "http://a.test/", "Media"},
        {"audio", "http://a.test/", "Media"},
        {"track", "http://a.test/", "Media"},
        {"fetch", "http://a.test/STYLE.CSS", "Stylesheet"},
        {"fetch", "http://a.test/app.mjs", "Script"},
        {"other", "http://a.test/app.js?v=1", "Script"},
        {"fetch", "http://a.test/a.heic", "Image"},
        {"css", "http://a.test/f.woff2", "Font"},
        {"fetch", "http://a.test/m.flac", "Media"},
        {"fetch", "http://a.test/m.wasm", "Wasm"},
        {"link", "http://a.test/site.webmanifest", "Manifest"},
        {"fetch", "http://a.test/MANIFEST.JSON", "Manifest"},
        {"link", "http://a.test/icons", "Stylesheet"},
        {"xmlhttprequest", "http://a.test/api", "Other"},
        {"Script", "http://a.test/api", "Other"},
        {"fetch", "not a url", "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.initiator) + " " + c.url);
        EXPECT_EQ(Events::resourceType(c.initiator, c.url), c.type);
    }
}

TEST(NetworkEvents, GuessedMimeTypesAndInitiators) {
    EXPECT_EQ(Events::guessedMimeType("Image", "http://a.test/x.png"), "image/png");
    EXPECT_EQ(Events::guessedMimeType("Document", "http://a.test/"), "text/html");
    EXPECT_EQ(Events::guessedMimeType("Stylesheet", "http://a.test/x"), "text/css");
    EXPECT_EQ(Events::guessedMimeType("Script", "http://a.test/x"), "text/javascript");
    EXPECT_EQ(Events::guessedMimeType("Other", "http://a.test/x"), "");

    EXPECT_EQ(Events::protocolInitiator("img", std::string("http://a.test/")),
              json({{"type", "parser"}, {"url", "http://a.test/"}}));
    EXPECT_EQ(Events::protocolInitiator("fetch", std::string("http://a.test/")), json({{"type", "other"}}));
    EXPECT_EQ(Events::protocolInitiator("img", std::string()), json({{"type", "other"}}));
    EXPECT_EQ(Events::protocolInitiator("img", std::nullopt), json({{"type", "other"}}));
}
