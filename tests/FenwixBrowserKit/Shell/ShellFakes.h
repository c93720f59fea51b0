#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Page/BrowserPage.h"
#include "FenwixBrowserKit/Stores/OpenTabs.h"
#include "Support/FakeLink.h"
#include "Support/FakeOpenTabs.h"
#include "Support/TestError.h"

namespace ShellTests {

// A page that records what the window asks of it; the test changes its address.
class FakePage final : public Fenwix::BrowserPage {
  public:
    std::optional<std::string> address;
    std::string pageTitle;
    std::string domain = "test";
    std::vector<std::string> loads;
    std::vector<std::string> opens;

    std::optional<std::string> url() const override { return address; }
    std::string title() const override { return pageTitle; }
    bool isLoading() const override { return false; }
    bool canGoBack() const override { return false; }
    bool canGoForward() const override { return false; }
    std::string tld() const override { return domain; }
    std::string engine() const override { return "webkit"; }
    std::optional<std::vector<uint8_t>> favicon() const override { return std::nullopt; }
    void load(const std::string& url) override { loads.push_back(url); }
    void open(const std::string& text) override { opens.push_back(text); }
    void goBack() override {}
    void goForward() override {}
    void reload() override {}

    void navigate(std::optional<std::string> to) {
        address = std::move(to);
        notifyChanged(Fenwix::PageField::Url);
    }
    void setTld(std::string tld) {
        domain = std::move(tld);
        notifyChanged(Fenwix::PageField::Tld);
    }
};

using FakeTabs = TestSupport::FakeOpenTabs;

// A link whose only answer is its site list.
class SitesLink final : public TestSupport::FakeLink {
  public:
    std::vector<Fenwix::FenwixSite> list;
    int asked = 0;

    SitesLink() {
        refreshError = runError = TestSupport::testError("unused");
        makeTransport = []() -> Platform::Result<Transport> { return TestSupport::testError("unused"); };
    }
    Platform::Task<Platform::Result<std::vector<Fenwix::FenwixSite>>> sites() override {
        ++asked;
        co_return list;
    }
};

} // namespace ShellTests
