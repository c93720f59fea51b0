#pragma once

#include <gtkmm/box.h>

#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace Fenwix {

class WebKitPage;

// Puts a page's own web view into a window: the view is this widget's one
// child, never a copy. The page keeps the view with everything loaded in it;
// destroying the host only takes the view out of the window, so the next host
// of the same page shows the same document. Main thread only.
class WebKitPageView final : public Gtk::Box {
  public:
    explicit WebKitPageView(std::shared_ptr<WebKitPage> page);
    ~WebKitPageView() override;
    WebKitPageView(const WebKitPageView&) = delete;
    WebKitPageView& operator=(const WebKitPageView&) = delete;

    // Keeps the page this host was made for: showing another page takes a
    // new host, so a window never swaps a view under a running layout.
    void update(const std::shared_ptr<WebKitPage>& page);

    const std::shared_ptr<WebKitPage>& page() const { return m_page; }
    // The web view while this host shows it (a later host of the same page takes it over).
    GtkWidget* shownView() const;

  private:
    void release();

    std::shared_ptr<WebKitPage> m_page;
    GtkWidget* m_view = nullptr;
};

} // namespace Fenwix
