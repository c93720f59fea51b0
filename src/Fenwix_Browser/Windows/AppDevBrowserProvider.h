#pragma once

#include <gtkmm/widget.h>

#include <memory>

#include "FenwixBrowserKit/DevBrowser/DevBrowserControls.h"
#include "Platform/GLibPtr.h"

namespace Fenwix {

class AddressSuggestions;

// The views the application gives a dev browser view: the DevTools view of
// its page (one, kept until the provider goes, so that it moves between dock
// and window with what it shows), and a new server pane, sites view, search
// panel and spider mark each time one is asked for. Main thread only.
class AppDevBrowserProvider final : public DevBrowserProvider {
  public:
    // The provider keeps `page` until its DevTools view is gone, so that the
    // view never outlives the page. `suggestions` (may be null) gives the
    // sites' favicons and must outlive the provider.
    AppDevBrowserProvider(std::shared_ptr<WebKitPage> page, AddressSuggestions* suggestions);
    ~AppDevBrowserProvider() override;

    GtkWidget* devTools(WebKitPage& page) override;
    GtkWidget* serverPane(WebKitPage& page) override;
    GtkWidget* sitesView(FenwixLink& link, const std::string& tld,
                         std::function<void(const std::string&)> open) override;
    GtkWidget* searchPanel(WebKitPage& page) override;
    GtkWidget* spiderMark() override;

    // Keeps `provider` alive as long as `owner`: it goes when the widget is
    // finalized, after the widget's destroy handlers have let its views go.
    static AppDevBrowserProvider* keepWith(Gtk::Widget& owner,
                                           std::unique_ptr<AppDevBrowserProvider> provider);

  private:
    std::shared_ptr<WebKitPage> m_page;
    AddressSuggestions* m_suggestions;
    Platform::GRef<GtkWidget> m_devTools;
};

} // namespace Fenwix
