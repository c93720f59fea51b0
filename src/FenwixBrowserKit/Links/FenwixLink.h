#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "FenwixBrowserKit/Links/WebsiteDataStore.h"
#include "Platform/Error.h"
#include "Platform/Task.h"
#include "TrellikProtocol/TrellikTransport.h"

namespace Fenwix {

// A link to a Mac that runs the companion: this Mac (LocalFenwix), a Mac
// paired over the network (PairedFenwix) or a Mac reached over SSH
// (RemoteFenwix). Used on the main thread; the waiting work runs off it.
class FenwixLink {
  public:
    virtual ~FenwixLink() = default;

    // The Mac's name as the user sees it ("This Mac" for this one).
    virtual std::string displayName() const = 0;
    // Asks the companion afresh, keeps the answer as info() and returns it.
    virtual Platform::Task<Platform::Result<FenwixInfo>> refresh() = 0;
    // The info of the last completed refresh(); absent before the first.
    virtual const std::optional<FenwixInfo>& info() const = 0;
    // Makes a page's data store ready for this Mac's pages (sets its proxy and
    // remembers it weakly). Synchronous, main thread, before the store is used.
    virtual void prepare(const std::shared_ptr<WebsiteDataStore>& store) = 0;
    // Opens the agent protocol's WebSocket to the hub at `path` ("/connect", "/view").
    virtual Platform::Task<Platform::Result<std::shared_ptr<Trellik::TrellikTransport>>>
    transport(std::string path) = 0;
    // Runs the companion's command-line tool with `arguments` and returns its standard output.
    virtual Platform::Task<Platform::Result<std::string>> run(std::vector<std::string> arguments) = 0;
    // The Mac's dev sites, sorted by name. The default runs "sites --json" through run().
    virtual Platform::Task<Platform::Result<std::vector<FenwixSite>>> sites();
    // The last `lines` lines of the server log for a browser id or a site.
    virtual Platform::Task<Platform::Result<AccessLog>>
    accessLog(std::optional<std::string> browser, std::optional<std::string> site, int64_t lines);
    // Releases what the link opened. Cannot fail.
    virtual Platform::Task<void> disconnect() = 0;
};

} // namespace Fenwix
