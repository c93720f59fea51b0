#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixLink.h"

namespace TestSupport {

// A companion link whose answers the test sets, and which records what it was
// asked. Unless told otherwise it is "This Mac": refresh() keeps and returns
// `refreshedInfo`, the hub is off, the command-line tool prints nothing and
// sites() and accessLog() read that output as a real link does. A test's own
// link derives from it and overrides only the answers its test is about.
class FakeLink : public Fenwix::FenwixLink {
  public:
    using Transport = std::shared_ptr<Trellik::TrellikTransport>;

    std::string displayName() const override { return "This Mac"; }
    Platform::Task<Platform::Result<Fenwix::FenwixInfo>> refresh() override {
        if (refreshError)
            co_return *refreshError;
        storedInfo = refreshedInfo;
        co_return *storedInfo;
    }
    const std::optional<Fenwix::FenwixInfo>& info() const override { return storedInfo; }
    void prepare(const std::shared_ptr<Fenwix::WebsiteDataStore>& store) override {
        prepared.push_back(store);
    }
    Platform::Task<Platform::Result<Transport>> transport(std::string path) override {
        transportPaths.push_back(path);
        if (!makeTransport)
            co_return Platform::Result<Transport>(Fenwix::FenwixLinkError::DevBrowsersOff);
        co_return makeTransport();
    }
    Platform::Task<Platform::Result<std::string>> run(std::vector<std::string>) override {
        if (runError)
            co_return *runError;
        co_return std::string();
    }
    Platform::Task<void> disconnect() override { co_return; }

    Fenwix::FenwixInfo refreshedInfo;
    std::optional<Platform::Error> refreshError;
    std::optional<Fenwix::FenwixInfo> storedInfo;
    // Answers transport(); without it every attempt fails as a Mac without a hub.
    std::function<Platform::Result<Transport>()> makeTransport;
    std::vector<std::string> transportPaths;
    std::optional<Platform::Error> runError;
    std::vector<std::shared_ptr<Fenwix::WebsiteDataStore>> prepared;
};

} // namespace TestSupport
