#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Fenwix {

// The open tabs of a Mac's dev browser, as the address-field suggestions see
// them. The dev browser implements it; tests pass a fake.
class OpenTabs {
  public:
    struct Tab {
        std::string tabID;
        std::string title;
        // The web view's current address; absent when it has none.
        std::optional<std::string> url;
        bool isPrivate = false;
    };

    virtual ~OpenTabs() = default;
    // In display order.
    virtual std::vector<Tab> openTabs() const = 0;
    virtual std::string activeID() const = 0;
    virtual bool hasTab(const std::string& tabID) const = 0;
    // Makes the tab active when it exists and is not already active.
    virtual void select(const std::string& tabID) = 0;
};

} // namespace Fenwix
