#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Session/PageField.h"

namespace Fenwix {

// A page as the browser window sees it: a local page around a web view, or a
// page whose browser runs at a Mac's hub. Every property is read-only here;
// the page changes its own properties and tells observers through
// signalChanged(), naming the field, only when a value really changed. Main
// thread only.
class BrowserPage {
  public:
    virtual ~BrowserPage() = default;

    // Address of the document shown; absent before the first load.
    virtual std::optional<std::string> url() const = 0;
    // Document title; empty when the document has none.
    virtual std::string title() const = 0;
    virtual bool isLoading() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    // The dev-site top-level domain that bare names resolve against.
    virtual std::string tld() const = 0;
    // Name of the rendering engine ("webkit" for a local page).
    virtual std::string engine() const = 0;
    // Image data of the current site's icon; a remote page has none.
    virtual std::optional<std::vector<uint8_t>> favicon() const = 0;

    virtual void load(const std::string& url) = 0;
    // Opens text as typed into the address field. By default the text is
    // resolved against tld() and loaded; text that yields no address does nothing.
    virtual void open(const std::string& text);
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;
    // Stops the load in progress; a page that cannot stop one ignores it.
    virtual void stopLoading() {}

    virtual PageChangeSignal& signalChanged() { return m_changed; }

  protected:
    void notifyChanged(PageField field) { m_changed.emit(field); }

  private:
    PageChangeSignal m_changed;
};

} // namespace Fenwix
