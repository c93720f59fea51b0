#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Stores/OpenTabs.h"

namespace TestSupport {

// The open tabs a store sees, set by the test; records the tabs it selects.
class FakeOpenTabs final : public Fenwix::OpenTabs {
  public:
    std::vector<Tab> tabs;
    std::string active;
    std::vector<std::string> selected;

    std::vector<Tab> openTabs() const override { return tabs; }
    std::string activeID() const override { return active; }
    bool hasTab(const std::string& id) const override {
        return std::any_of(tabs.begin(), tabs.end(), [&](const Tab& t) { return t.tabID == id; });
    }
    void select(const std::string& id) override { selected.push_back(id); }
};

} // namespace TestSupport
