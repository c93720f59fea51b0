#include "FenwixBrowserKit/DevTools/ProtocolGate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using Fenwix::ProtocolGate;

namespace {

// Each case: what the frontend sent, then page messages and whether each gets through.
struct Exchange {
    const char* page;
    bool admitted;
};
struct Case {
    const char* name;
    std::vector<const char*> frontend;
    std::vector<Exchange> page;
};

} // namespace

TEST(ProtocolGate, AdmitsOnlyAnswersToOwnRequestsAndEventsOfUsedDomains) {
    const Case cases[] = {
        {"numeric id answered once",
         {R"({"id":5,"method":"DOM.getDocument"})"},
         {{R"({"id":5,"result":{}})", true}, {R"({"id":5,"result":{}})", false}}},
        {"an error answers like a result",
         {R"({"id":5,"method":"DOM.getDocument"})"},
         {{R"({"id":5,"error":{"code":-1}})", true}, {R"({"id":5,"result":{}})", false}}},
        {"null result counts as present",
         {R"({"id":5,"method":"DOM.getDocument"})"},
         {{R"({"id":5,"result":null})", true}}},
        {"text id does not answer a numeric id",
         {R"({"id":5,"method":"DOM.getDocument"})"},
         {{R"({"id":"5","result":{}})", false}, {R"({"id":5,"result":{}})", true}}},
        {"numeric id does not answer a text id",
         {R"({"id":"5","method":"DOM.getDocument"})"},
         {{R"({"id":5,"result":{}})", false}, {R"({"id":"5","result":{}})", true}}},
        {"7 and 7.0 are one id",
         {R"({"id":7,"method":"DOM.getDocument"})"},
         {{R"({"id":7.0,"result":{}})", true}}},
        {"true stands for 1",
         {R"({"id":1,"method":"DOM.getDocument"})"},
         {{R"({"id":true,"result":{}})", true}, {R"({"id":1,"result":{}})", false}}},
        {"true is not 7",
         {R"({"id":7,"method":"DOM.getDocument"})"},
         {{R"({"id":true,"result":{}})", false}, {R"({"id":7,"result":{}})", true}}},
        {"a page request with a pending id is refused and the id stays pending",
         {R"({"id":5,"method":"DOM.getDocument"})"},
         {{R"({"id":5,"method":"DOM.x","result":{}})", false}, {R"({"id":5,"result":{}})", true}}},
        {"an id without result or error is refused",
         {R"({"id":5,"method":"DOM.getDocument"})"},
         {{R"({"id":5})", false}, {R"({"id":5,"result":{}})", true}}},
        {"null, object and array ids make no key",
         {R"({"id":null,"method":"DOM.a"})", R"({"id":{},"method":"DOM.b"})",
          R"({"id":[],"method":"DOM.c"})"},
         {{R"({"id":null,"result":{}})", false}, {R"({"id":{},"result":{}})", false}}},
        {"Runtime events before and after a Runtime method",
         {},
         {{R"({"method":"Runtime.consoleAPICalled","params":{}})", false}}},
        {"Runtime events after Runtime.enable, still after disable",
         {R"({"id":1,"method":"Runtime.enable"})", R"({"id":2,"method":"Runtime.disable"})"},
         {{R"({"method":"Runtime.consoleAPICalled","params":{}})", true},
          {R"({"method":"Network.requestWillBeSent"})", false}}},
        {"of the Network domain only the agent's WebSocket events pass: the engine lists the loads",
         {R"({"id":1,"method":"Network.enable"})"},
         {{R"({"method":"Network.requestWillBeSent","params":{"requestId":"1"}})", false},
          {R"({"method":"Network.responseReceived","params":{}})", false},
          {R"({"method":"Network.loadingFinished","params":{}})", false},
          {R"({"method":"Network.webSocketCreated","params":{"requestId":"2"}})", true},
          {R"({"method":"Network.webSocketFrameReceived","params":{}})", true},
          {R"({"id":1,"result":{}})", true}}},
        {"a dotless event is refused even when the frontend sent that method",
         {R"({"id":1,"method":"Inspector"})"},
         {{R"({"method":"Inspector"})", false}}},
        {"leading dots are skipped when naming the domain",
         {R"({"id":1,"method":"..Page.enable"})"},
         {{R"({"method":".Page.loadEventFired"})", true}}},
        {"a frontend message without a text method notes nothing",
         {R"({"id":9})", R"({"id":10,"method":5})", "not json", "[1,2]"},
         {{R"({"id":9,"result":{}})", false}, {R"({"id":10,"result":{}})", false}}},
        {"page messages that are no objects are refused",
         {R"({"id":1,"method":"DOM.a"})"},
         {{"[]", false}, {"1", false}, {"{", false}, {"", false}, {R"({"id":1,"result":{}})", true}}},
        {"an event with a method that is no text is refused",
         {R"({"id":1,"method":"DOM.a"})"},
         {{R"({"method":["DOM.x"]})", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolGate gate;
        for (const char* sent : c.frontend)
            gate.note(sent);
        for (size_t i = 0; i < c.page.size(); ++i) {
            SCOPED_TRACE(c.page[i].page);
            EXPECT_EQ(gate.admits(c.page[i].page), c.page[i].admitted) << "message " << i;
        }
    }
}

TEST(ProtocolGate, PendingStaysAtTheCapAndClearForgetsEverything) {
    ProtocolGate gate;
    for (int i = 1; i <= 5001; ++i)
        gate.note(R"({"id":)" + std::to_string(i) + R"(,"method":"Runtime.evaluate"})");
    // Which key went is the set's own choice: only the count is certain.
    EXPECT_EQ(gate.pending.size(), ProtocolGate::MaxPending);

    gate.clear();
    EXPECT_TRUE(gate.pending.empty());
    EXPECT_TRUE(gate.domains.empty());
    EXPECT_FALSE(gate.admits(R"({"id":5001,"result":{}})"));
    EXPECT_FALSE(gate.admits(R"({"method":"Runtime.consoleAPICalled"})"));
}

TEST(ProtocolGate, IdKeys) {
    struct Case {
        const char* id;
        std::optional<std::string> key;
    } cases[] = {
        {"5", "5"},           {"7.0", "7"},         {"-3", "-3"},
        {"true", "1"},        {"false", "0"},       {"7.5", "7.5"},
        {R"("7")", "s:7"},    {R"("")", "s:"},      {"null", std::nullopt},
        {"{}", std::nullopt}, {"[]", std::nullopt}, {"18446744073709551615", "18446744073709551615"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ProtocolGate::idKey(nlohmann::json::parse(c.id)), c.key);
    }
}
