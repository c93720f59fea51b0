#include <gtest/gtest.h>

#include "FenwixRemote/SOCKSHandler.h"

using namespace Fenwix;
using namespace std::string_literals;

namespace {

const std::string Password = "s3cret-password";
const std::string MethodChosen = "\x05\x02"s;
const std::string AuthOK = "\x01\x00"s;

std::string greeting(std::string methods = "\x02"s) {
    return "\x05"s + char(methods.size()) + methods;
}
std::string auth(const std::string& password, const std::string& user = "fenwix-browser", char version = 1) {
    return std::string{version, char(user.size())} + user + char(password.size()) + password;
}
std::string connectName(const std::string& host, uint16_t port, char command = 1) {
    return "\x05"s + command + "\x00\x03"s + char(host.size()) + host + char(port >> 8) + char(port & 0xFF);
}

struct Outcome {
    std::string written;
    bool closed = false;
    std::optional<SOCKSHandler::ConnectRequest> connect;
};

// Feeds the input in pieces of `step` bytes (0: all at once) and gathers what the handler asks for.
Outcome feed(SOCKSHandler& handler, const std::string& input, size_t step = 0) {
    Outcome outcome;
    size_t size = step ? step : input.size();
    for (size_t at = 0; at < input.size() && !outcome.closed && !outcome.connect; at += size) {
        auto actions = handler.receive(std::string_view(input).substr(at, size));
        outcome.written += actions.write;
        outcome.closed = actions.close;
        outcome.connect = actions.connect;
    }
    return outcome;
}

SOCKSHandler makeHandler(std::vector<std::string>* asked = nullptr) {
    return SOCKSHandler(Password, [asked](const std::string& host) {
        if (asked)
            asked->push_back(host);
        return host.ends_with(".test") ? SOCKSRoute::Tunnel : SOCKSRoute::Refuse;
    });
}

TEST(SOCKSHandler, AnswersEachStepInOrderWhetherSentAtOnceOrByteByByte) {
    std::string input = greeting() + auth(Password) + connectName("myapp.test", 443);
    for (size_t step : {0, 1, 3}) {
        SCOPED_TRACE("step " + std::to_string(step));
        auto handler = makeHandler();
        auto outcome = feed(handler, input, step);
        EXPECT_EQ(outcome.written, MethodChosen + AuthOK);
        EXPECT_FALSE(outcome.closed);
        ASSERT_TRUE(outcome.connect);
        EXPECT_EQ(outcome.connect->host, "myapp.test");
        EXPECT_EQ(outcome.connect->port, 443);
        EXPECT_EQ(handler.state(), SOCKSHandler::State::Connecting);
    }
}

TEST(SOCKSHandler, RefusesWhatTheProtocolOrTheRuleDoesNotAllow) {
    struct Case {
        const char* name;
        std::string input;
        std::string answer;
        bool closed;
    };
    const Case cases[] = {
        {"greeting version 4", "\x04\x01\x02"s, "", true},
        {"only no-auth offered", greeting("\x00"s), "\x05\xFF"s, true},
        {"no methods", greeting(""), "\x05\xFF"s, true},
        {"methods 0 and 2", greeting("\x00\x02"s), MethodChosen, false},
        {"wrong password, same length", greeting() + auth("s3cret-passworD"), MethodChosen + "\x01\x01"s,
         true},
        {"extra password byte", greeting() + auth(Password + "x"), MethodChosen + "\x01\x01"s, true},
        {"empty password", greeting() + auth(""), MethodChosen + "\x01\x01"s, true},
        {"auth version 5", greeting() + auth(Password, "u", 5), MethodChosen + "\x01\x01"s, true},
        {"any user name", greeting() + auth(Password, "someone-else"), MethodChosen + AuthOK, false},
        {"BIND", greeting() + auth(Password) + connectName("myapp.test", 80, 2),
         MethodChosen + AuthOK + SOCKSHandler::reply(7), true},
        {"UDP ASSOCIATE", greeting() + auth(Password) + connectName("myapp.test", 80, 3),
         MethodChosen + AuthOK + SOCKSHandler::reply(7), true},
        {"request version 4", greeting() + auth(Password) + "\x04\x01\x00\x01"s,
         MethodChosen + AuthOK + SOCKSHandler::reply(7), true},
        {"address type 2", greeting() + auth(Password) + "\x05\x01\x00\x02"s,
         MethodChosen + AuthOK + SOCKSHandler::reply(8), true},
        {"host outside the rule", greeting() + auth(Password) + connectName("example.com", 80),
         MethodChosen + AuthOK + SOCKSHandler::reply(2), true},
        {"empty name", greeting() + auth(Password) + connectName("", 80),
         MethodChosen + AuthOK + SOCKSHandler::reply(2), true},
        {"incomplete request waits", greeting() + auth(Password) + "\x05\x01\x00\x03\x0Amyapp"s,
         MethodChosen + AuthOK, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handler = makeHandler();
        auto outcome = feed(handler, c.input);
        EXPECT_EQ(outcome.written, c.answer);
        EXPECT_EQ(outcome.closed, c.closed);
        EXPECT_FALSE(outcome.connect);
    }
}

TEST(SOCKSHandler, SpellsAddressRequestsAsTheRuleSeesThem) {
    struct Case {
        std::string address;
        std::string host;
    };
    const Case cases[] = {
        {"\x01\x0A\x00\x00\x05"s, "10.0.0.5"},
        {"\x04"s + std::string(15, '\0') + "\x01"s, "0:0:0:0:0:0:0:1"},
        {"\x04\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01"s, "2001:db8:0:0:0:0:0:1"},
        {"\x03\x06\x61\xFF\x62.test"s.substr(0, 8), "a\xEF\xBF\xBD"
                                                    "b.te"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::vector<std::string> asked;
        auto handler = makeHandler(&asked);
        feed(handler, greeting() + auth(Password) + "\x05\x01\x00"s + c.address + "\x00\x50"s);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], c.host);
    }
}

TEST(SOCKSHandler, KeepsBytesSentAfterTheRequestForTheRelayAndBoundsThem) {
    auto handler = makeHandler();
    auto outcome =
        feed(handler, greeting() + auth(Password) + connectName("myapp.test", 80) + "GET / HTTP/1.1\r\n");
    ASSERT_TRUE(outcome.connect);
    auto more = handler.receive("Host: myapp.test\r\n");
    EXPECT_TRUE(more.write.empty());
    EXPECT_FALSE(more.close);
    EXPECT_EQ(handler.takeEarlyBytes(), "GET / HTTP/1.1\r\nHost: myapp.test\r\n");

    auto flooded = makeHandler();
    feed(flooded, greeting() + auth(Password) + connectName("myapp.test", 80));
    EXPECT_TRUE(flooded.receive(std::string(SOCKSHandler::MaxEarlyBytes + 1, 'x')).close);
}

} // namespace
