#include "Platform/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Log, AddressesLoseTheirSecretParts) {
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"https://shop.acme.test/", "https://shop.acme.test/"},
        {"https://user:hunter2@host.test:8443/a/b?token=s3cret#frag", "https://host.test:8443/a/b"},
        {"ws://127.0.0.1:4000/connect?token=abc", "ws://127.0.0.1:4000/connect"},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Platform::loggableURL(c.url), c.logged);
    }
}

TEST(Log, EveryCallIsOneWholeLineEvenFromSeveralThreads) {
    std::vector<std::string> lines;
    {
        Platform::LogCapture capture(
            [&](Platform::LogLevel, std::string_view line) { lines.emplace_back(line); });
        Platform::log(Platform::LogLevel::Warning, "first\nsecond\r\nthird");
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 100; ++i)
                    Platform::log(Platform::LogLevel::Info, "thread " + std::to_string(t));
            });
        for (auto& thread : threads)
            thread.join();
    }
    ASSERT_EQ(lines.size(), 401u);
    EXPECT_EQ(lines[0], "first second  third");
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("thread ", 0), 0u) << lines[i];
}

} // namespace
