#pragma once

// A companion link whose hub is the test: every transport it opens is a
// FakeTransport, and the helpers answer the page's requests as a hub would.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "Platform/Json.h"
#include "Support/FakeLink.h"
#include "Support/MainLoop.h"
#include "Support/TestError.h"
#include "Support/ViewerTestSupport.h"
#include "TrellikProtocol/Frame.h"

namespace RemoteTest {

using Platform::Result;
using Platform::Task;
using ViewerTest::FakeTransport;

// A link whose hub is a FakeTransport per connection, under the TLD "test".
class FakeRemoteLink final : public TestSupport::FakeLink {
  public:
    FakeRemoteLink() {
        refreshedInfo.tld = "test";
        makeTransport = [this]() -> Result<Transport> {
            if (transportError)
                return *transportError;
            auto transport = std::make_shared<FakeTransport>();
            transports.push_back(transport);
            opened.push_back(transport);
            return Transport(transport);
        };
    }

    std::optional<Platform::Error> transportError;
    std::vector<std::shared_ptr<FakeTransport>> transports;
    // Every transport ever opened (`transports` may be emptied by a test).
    std::vector<std::shared_ptr<FakeTransport>> opened;

    // Ends every connection from the hub's side and lets the tasks waiting
    // on them finish, so that a test leaves nothing waiting.
    void closeAll() {
        for (auto& transport : opened) {
            transport->releaseSends();
            transport->close();
        }
        TestSupport::runPending();
    }
};

inline Task<void> finishInto(Task<void> task, std::shared_ptr<bool> done) {
    co_await task;
    *done = true;
}
// Starts `task` now; the flag turns true when it has finished.
inline std::shared_ptr<bool> begin(Task<void> task) {
    auto done = std::make_shared<bool>(false);
    Platform::spawn(finishInto(std::move(task), done));
    return done;
}

inline Trellik::BrowserSummary summary(std::string id, std::string name, std::string url = "",
                                       std::string title = "", bool headless = false) {
    Trellik::BrowserSummary s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.url = std::move(url);
    s.title = std::move(title);
    s.headless = headless;
    return s;
}

inline Trellik::JSONValue summaryValue(const Trellik::BrowserSummary& s) {
    return Trellik::JSONValue::fromJson(Platform::Json::encode(s).value());
}

// Waits for the request number `index` (from 0) that the page sent and gives it.
inline Trellik::Frame request(FakeTransport& transport, size_t index) {
    TestSupport::runUntil([&] { return transport.sent.size() > index; }, std::chrono::seconds(10),
                          "request " + std::to_string(index));
    if (transport.sent.size() <= index)
        return Trellik::Frame("none");
    return Trellik::FrameCoder::decode(transport.sent[index]).value();
}

// Answers the request number `index` with `result`.
inline Trellik::Frame answer(FakeTransport& transport, size_t index, Trellik::JSONValue result) {
    auto frame = request(transport, index);
    if (frame.id)
        transport.push(Trellik::Frame::resultFrame(*frame.id, std::move(result)));
    return frame;
}

inline Trellik::Frame answerError(FakeTransport& transport, size_t index, std::string error) {
    auto frame = request(transport, index);
    if (frame.id)
        transport.push(Trellik::Frame::resultFrame(*frame.id, std::move(error)));
    return frame;
}

} // namespace RemoteTest
