#include "FenwixBrowserKit/DevTools/NetworkEvents.h"

#include <gtest/gtest.h>

namespace Events = Fenwix::NetworkEvents;
using Fenwix::NetworkLoad;
using nlohmann::json;

namespace {

std::string joined(const std::vector<json>& events) {
    std::string text;
    for (const auto& event : events)
        text += event.dump() + "\n";
    return text;
}

// A style sheet of shop.test, asked for at one address and moved to another.
NetworkLoad styleLoad() {
    NetworkLoad load;
    load.number = 7;
    load.url = "http://shop.test/old.css";
    load.documentURL = "http://shop.test/";
    load.requestHeaders = {{"Accept", "text/css,*/*;q=0.1"}, {"Sec-Fetch-Dest", "style"}};
    load.startedAt = 100;
    load.wallTime = 1700000000;
    return load;
}

NetworkLoad::Response response(std::string url, int64_t status, std::string mime, double at) {
    return NetworkLoad::Response{std::move(url),
                                 status,
                                 std::move(mime),
                                 {{"Content-Type", "x"}, {"Set-Cookie", "a"}, {"Set-Cookie", "b"}},
                                 16,
                                 at};
}

} // namespace

// The events as the frontend receives them (keys in nlohmann's sorted order),
// each once, as the load goes: the request, its redirect, the response, the end.
TEST(NetworkEvents, AnEngineLoadIsToldStepByStepAndEachStepOnce) {
    NetworkLoad load = styleLoad();
    Events::Progress progress;
    EXPECT_EQ(
        joined(Events::eventsDue(load, "fenwix-3", progress)),
        R"({"method":"Network.requestWillBeSent","params":{"documentURL":"http://shop.test/","initiator":{"type":"parser","url":"http://shop.test/"},"loaderId":"fenwix","request":{"headers":{"Accept":"text/css,*/*;q=0.1","Sec-Fetch-Dest":"style"},"initialPriority":"Medium","method":"GET","referrerPolicy":"strict-origin-when-cross-origin","url":"http://shop.test/old.css"},"requestId":"fenwix-3","timestamp":100.0,"type":"Stylesheet","wallTime":1700000000.0}}
)");
    EXPECT_TRUE(Events::eventsDue(load, "fenwix-3", progress).empty());

    load.redirects.push_back(
        {response("http://shop.test/old.css", 301, "text/html", 100.5), "http://shop.test/new.css", 100.5});
    auto redirected = Events::eventsDue(load, "fenwix-3", progress);
    ASSERT_EQ(redirected.size(), 1u);
    EXPECT_EQ(redirected[0]["params"]["request"]["url"], "http://shop.test/new.css");
    EXPECT_EQ(redirected[0]["params"]["redirectResponse"]["status"], 301);
    EXPECT_EQ(redirected[0]["params"]["redirectResponse"]["statusText"], "Moved Permanently");
    EXPECT_EQ(redirected[0]["params"]["wallTime"], 1700000000.5);

    load.response = response("http://shop.test/new.css", 200, "text/css", 101.25);
    load.end = NetworkLoad::End::Finished;
    load.endedAt = 102;
    EXPECT_EQ(
        joined(Events::eventsDue(load, "fenwix-3", progress)),
        R"({"method":"Network.responseReceived","params":{"loaderId":"fenwix","requestId":"fenwix-3","response":{"connectionId":0,"connectionReused":false,"encodedDataLength":16,"fromDiskCache":false,"headers":{"Content-Type":"x","Set-Cookie":"a\nb"},"mimeType":"text/css","protocol":"","securityState":"unknown","status":200,"statusText":"OK","url":"http://shop.test/new.css"},"timestamp":101.25,"type":"Stylesheet"}}
{"method":"Network.loadingFinished","params":{"encodedDataLength":16,"requestId":"fenwix-3","timestamp":102.0}}
)");
    EXPECT_TRUE(Events::eventsDue(load, "fenwix-3", progress).empty());

    // Told afresh (another frontend), the whole load comes at once, in order.
    Events::Progress fresh;
    auto all = Events::eventsDue(load, "fenwix-9", fresh);
    std::vector<std::string> methods;
    for (const auto& event : all)
        methods.push_back(event["method"]);
    EXPECT_EQ(methods, (std::vector<std::string>{"Network.requestWillBeSent", "Network.requestWillBeSent",
                                                 "Network.responseReceived", "Network.loadingFinished"}));
}

TEST(NetworkEvents, AFailedOrCancelledLoadEndsWithLoadingFailedAndALoadWithoutAddressIsNotTold) {
    NetworkLoad load = styleLoad();
    load.end = NetworkLoad::End::Failed;
    load.endedAt = 101;
    load.error = "Load request cancelled";
    load.cancelled = true;
    Events::Progress progress;
    auto events = Events::eventsDue(load, "fenwix-1", progress);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(
        events[1],
        json::parse(
            R"({"method":"Network.loadingFailed","params":{"canceled":true,"errorText":"Load request cancelled","requestId":"fenwix-1","timestamp":101.0,"type":"Stylesheet"}})"));

    NetworkLoad nowhere;
    Events::Progress none;
    EXPECT_TRUE(Events::eventsDue(nowhere, "fenwix-2", none).empty());
}

// The engine names the destination of a load only on origins it trusts;
// elsewhere what the request accepts and the response tell what they can.
TEST(NetworkEvents, LoadTypesFromWhatTheEngineReports) {
    struct Case {
        const char* name;
        bool main;
        const char* destination;
        const char* accept;
        const char* mime;
        const char* url;
        const char* type;
    } cases[] = {
        {"the main document", true, "", "", "", "http://a.test/x.png", "Document"},
        {"a frame", false, "iframe", "", "text/html", "http://a.test/", "Document"},
        {"a style sheet", false, "style", "", "", "http://a.test/x", "Stylesheet"},
        {"a script by its destination", false, "script", "*/*", "text/plain", "http://a.test/x", "Script"},
        {"a worker", false, "worker", "*/*", "", "http://a.test/w", "Script"},
        {"an image", false, "image", "", "", "http://a.test/x.css", "Image"},
        {"a font", false, "font", "*/*", "", "http://a.test/f", "Font"},
        {"a video", false, "video", "", "", "http://a.test/v", "Media"},
        {"a manifest", false, "manifest", "", "", "http://a.test/m", "Manifest"},
        {"fetch or XMLHttpRequest", false, "empty", "*/*", "application/json", "http://a.test/api.css",
         "Fetch"},
        {"the destination in capitals", false, "IMAGE", "", "", "http://a.test/i", "Image"},
        {"no destination, a style sheet asked for", false, "", "text/css,*/*;q=0.1", "", "http://a.test/s",
         "Stylesheet"},
        {"no destination, an image asked for", false, "", "image/webp,*/*", "", "http://a.test/i", "Image"},
        {"no destination, a document asked for", false, "", "text/html,application/xhtml+xml", "",
         "http://a.test/f", "Document"},
        {"no destination, script by MIME", false, "", "*/*", "application/javascript", "http://a.test/x",
         "Script"},
        {"no destination, font by MIME", false, "", "*/*", "font/woff2", "http://a.test/x", "Font"},
        {"no destination, wasm by MIME", false, "", "*/*", "application/wasm", "http://a.test/x", "Wasm"},
        {"no destination, by extension", false, "", "*/*", "", "http://a.test/x.mjs", "Script"},
        {"nothing tells", false, "", "*/*", "application/json", "http://a.test/api", "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkLoad load;
        load.url = c.url;
        load.mainResource = c.main;
        if (*c.destination)
            load.requestHeaders.emplace_back("sec-fetch-dest", c.destination);
        if (*c.accept)
            load.requestHeaders.emplace_back("Accept", c.accept);
        if (*c.mime)
            load.response = NetworkLoad::Response{c.url, 200, c.mime, {}, -1, 0};
        EXPECT_EQ(Events::loadType(load), c.type);
    }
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
