#pragma once

#include <functional>
#include <memory>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/ScopedConnection.h"

namespace Gtk {
class Window;
}

namespace Fenwix {

class StoreInstallSheet;

// Shows the store install sheet while the store holds a store request: one
// sheet per request, over the window `parent` gives at that moment. A new
// request replaces the sheet; a cleared one closes it. Closing writes nothing
// back to the store.
class StoreInstallPresenter {
  public:
    StoreInstallPresenter(WebExtensions& extensions, std::function<Gtk::Window*()> parent);
    ~StoreInstallPresenter();
    StoreInstallPresenter(const StoreInstallPresenter&) = delete;
    StoreInstallPresenter& operator=(const StoreInstallPresenter&) = delete;

    StoreInstallSheet* sheet() const { return m_sheet.get(); }
    // Tests may give the sheet's model their own steps before it starts.
    using Starter = std::function<void(StoreInstallSheet&)>;
    void setStarter(Starter starter) { m_starter = std::move(starter); }

  private:
    void follow();
    void close();

    WebExtensions& m_extensions;
    std::function<Gtk::Window*()> m_parent;
    Starter m_starter;
    std::unique_ptr<StoreInstallSheet> m_sheet;
    uint64_t m_serial = 0;
    Platform::ScopedConnection m_connection;
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);
};

} // namespace Fenwix
