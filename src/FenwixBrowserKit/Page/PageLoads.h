#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "FenwixBrowserKit/DevTools/NetworkLoad.h"
#include "Platform/Clock.h"
#include "Platform/GLibPtr.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebResource WebKitWebResource;
typedef struct _WebKitURIRequest WebKitURIRequest;
typedef struct _WebKitURIResponse WebKitURIResponse;
typedef struct _GError GError;

namespace Fenwix {

// The loads of the document a page shows, as its web engine reports them:
// the document itself and everything it loads (styles, scripts, images,
// fonts, fetches), each with its request, redirects, response and end.
// DevTools' Network panel lists them. The engine's reports are the only
// source: a page's scripts can neither add a load nor change one. Holds the
// newest loads only, and forgets those of a document once the next one is
// shown. Main thread only.
class PageLoads {
  public:
    struct Entry {
        NetworkLoad load;
        // The engine's resource, which still holds the body the engine got.
        Platform::GRef<WebKitWebResource> resource;
        std::vector<Platform::SignalHandler> signals;
    };
    // The most loads kept: a page that keeps loading forgets its oldest.
    static constexpr size_t Limit = 1000;

    explicit PageLoads(Platform::Clock& clock) : m_clock(clock) {}
    PageLoads(const PageLoads&) = delete;
    PageLoads& operator=(const PageLoads&) = delete;
    ~PageLoads();

    // Follows the view's loads from now on.
    void connect(WebKitWebView* view);
    void disconnect();
    // The main frame shows a new document: the loads of the one before go.
    void documentCommitted();

    // Oldest first.
    const std::deque<std::unique_ptr<Entry>>& entries() const { return m_entries; }
    const Entry* find(int64_t number) const;
    // Hears each load as it begins, is redirected, has its response and ends.
    std::function<void(const Entry&)> onChange;

  private:
    void started(WebKitWebResource* resource, WebKitURIRequest* request);
    Entry* entryOf(int64_t number);
    void changed(const Entry& entry);
    static void responded(WebKitWebResource* resource, Entry& entry, double at);
    double monotonicSeconds() const;

    Platform::Clock& m_clock;
    WebKitWebView* m_view = nullptr;
    Platform::SignalHandler m_started;
    std::deque<std::unique_ptr<Entry>> m_entries;
    int64_t m_last = 0;
    // The number of the main document's newest load, not yet shown.
    std::optional<int64_t> m_comingDocument;
};

} // namespace Fenwix
