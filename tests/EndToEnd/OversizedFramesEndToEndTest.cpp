// One agent's oversized answer or call, between a dev browser with a real web
// view and the companion stand-in's hub: that call fails, and nothing else.

#include <gtest/gtest.h>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Support/HubAgent.h"
#include "Support/MainLoop.h"
#include "Support/ResidentMemory.h"
#include "Support/StandIn.h"
#include "WelcomedBrowser.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using Platform::Json::Value;
using TestSupport::residentBytes;
using TestSupport::runUntil;
using TestSupport::syncWait;

namespace {

class OversizedFrames : public WelcomedBrowserTest {};

} // namespace

TEST_F(OversizedFrames, OnlyTheOversizedCallFails) {
    const std::string id = *browser->browserID();
    auto patient = HubAgent::connect(standIn);
    // It asks for compression, which would carry its 70 MB call in a few kilobytes.
    auto greedy = HubAgent::connect(standIn, true);
    ASSERT_TRUE(patient && greedy);
    // Warm up both ends so that what stays allocated afterwards is not counted.
    auto warm = HubAgent::call(*greedy, 1, id, "evaluate", {{"script", "return 'z'.repeat(1024)"}}, "greedy");
    ASSERT_TRUE(warm.contains("result")) << warm.dump().substr(0, 300);
    const size_t before = residentBytes();

    const size_t size = 70 * 1024 * 1024;
    struct Case {
        const char* name;
        const char* script;
        size_t padding;    // bytes of a parameter the page never reads
        const char* error; // part of the error the call answers
    };
    const Case cases[] = {
        // An evaluate's answer is cut in the page, well before the transport's limit.
        {"a 70 MB answer", "return 'z'.repeat(70 * 1024 * 1024)", 0, "longer than 16 Mi characters"},
        {"a 70 MB call", "return 1", size, "larger than 64 MB"},
    };
    int64_t next = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t longCall = ++next;
        const int64_t bigCall = ++next;
        HubAgent::send(*patient, longCall, id, "evaluate",
                       {{"script", "await new Promise(done => setTimeout(done, 3000)); return 42"}},
                       "patient");
        Value params{{"script", c.script}};
        if (c.padding)
            params["padding"] = std::string(c.padding, 'z');
        HubAgent::send(*greedy, bigCall, id, "evaluate", std::move(params), "greedy");

        Value failed = HubAgent::result(*greedy, bigCall);
        EXPECT_FALSE(failed.contains("result"));
        EXPECT_NE(failed.value("error", "").find(c.error), std::string::npos) << failed.dump();
        Value waited = HubAgent::result(*patient, longCall);
        ASSERT_TRUE(waited.contains("result")) << waited.dump();
        EXPECT_EQ(waited["result"]["value"], 42);

        EXPECT_TRUE(browser->agentConnected());
        EXPECT_EQ(browser->browserID(), id);
        // The agent that asked too much goes on as before.
        auto after = HubAgent::call(*greedy, ++next, id, "evaluate", {{"script", "return 2"}}, "greedy");
        EXPECT_EQ(after["result"]["value"], 2) << after.dump();
    }
    const size_t afterwards = residentBytes();
    EXPECT_LT(afterwards, before + 50 * 1024 * 1024)
        << "before " << (before >> 20) << " MB, after " << (afterwards >> 20) << " MB";
}
