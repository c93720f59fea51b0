#pragma once

#include <string>

#include "FenwixBrowserKit/Search/SearchReport.h"
#include "Platform/Error.h"
#include "Platform/Task.h"

namespace Fenwix {

class WebKitPage;

// The report of the page's current document: runs the collector script in the
// client's own script world of the main frame and adds the status code and
// X-Robots-Tag of the page's main-document response. Fails with the engine's
// own error when the script can't run or throws, and with
// SearchReportError::unreadable when it answers with anything but an object.
// Runs on the main thread; the caller keeps the page until the task ends.
Platform::Task<Platform::Result<SearchReport>> makeSearchReport(WebKitPage& page);

// The same with another script in place of the collector (tests only).
Platform::Task<Platform::Result<SearchReport>> makeSearchReport(WebKitPage& page, std::string collector);

// The collector's own result, the object that the report is built from.
Platform::Task<Platform::Result<Platform::Json::Value>> collectSearchData(WebKitPage& page,
                                                                          std::string collector);

} // namespace Fenwix
