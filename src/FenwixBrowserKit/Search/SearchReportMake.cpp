#include "FenwixBrowserKit/Search/SearchReportMake.h"

#include <webkit/webkit.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"
#include "TrellikClient/TrellikClient.h"
#include "TrellikScripts/TrellikScripts.h"

namespace Fenwix {

namespace {

std::optional<std::string> xRobotsTag(const PageNavigation::DocumentResponse& response) {
    for (const auto& [name, value] : response.headers)
        if (Platform::Unicode::lowercased(name) == "x-robots-tag")
            return value;
    return std::nullopt;
}

} // namespace

Platform::Task<Platform::Result<SearchReport>> makeSearchReport(WebKitPage& page) {
    return makeSearchReport(page, Trellik::TrellikScripts::searchReport());
}

Platform::Task<Platform::Result<Platform::Json::Value>> collectSearchData(WebKitPage& page,
                                                                          std::string collector) {
    auto view = Platform::GRef<WebKitWebView>::retain(page.webView());
    auto answer = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_web_view_call_async_javascript_function(view.get(), collector.c_str(), -1, nullptr,
                                                       Trellik::TrellikClient::contentWorld, nullptr, nullptr,
                                                       callback, data);
    });
    Platform::GErrorOut error;
    auto value = Platform::adoptGRef(
        webkit_web_view_call_async_javascript_function_finish(view.get(), answer.get(), error.out()));
    if (!value)
        co_return error.toError();

    // Only an object can be a result; the engine's JSON of anything else is
    // not read at all.
    if (!jsc_value_is_object(value.get()) || jsc_value_is_array(value.get()))
        co_return Platform::errorOf(SearchReportError::unreadable);
    Platform::GOwnedString json(jsc_value_to_json(value.get(), 0));
    auto result = json ? SearchReport::readCollectorResult(json.get()) : std::nullopt;
    if (!result)
        co_return Platform::errorOf(SearchReportError::unreadable);
    co_return std::move(*result);
}

Platform::Task<Platform::Result<SearchReport>> makeSearchReport(WebKitPage& page, std::string collector) {
    auto result = co_await collectSearchData(page, std::move(collector));
    if (!result)
        co_return result.error();

    std::optional<int64_t> status;
    std::optional<std::string> header;
    if (const auto& response = page.navigation().documentResponse()) {
        status = response->status;
        header = xRobotsTag(*response);
    }
    co_return SearchReport::build(result.value(), status, std::move(header));
}

} // namespace Fenwix
