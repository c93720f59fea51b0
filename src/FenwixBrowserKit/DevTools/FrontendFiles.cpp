#include "FenwixBrowserKit/DevTools/FrontendFiles.h"

#include <webkit/webkit.h>

#include <map>

#include "FenwixBrowserKit/DevTools/FrontendRules.h"
#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"
#include "Platform/ResolvePath.h"

namespace Fenwix::FrontendFiles {

namespace fs = std::filesystem;

namespace {

std::map<WebKitWebView*, std::optional<fs::path>>& frontends() {
    static std::map<WebKitWebView*, std::optional<fs::path>> all;
    return all;
}

void fail(WebKitURISchemeRequest* request, Failure failure) {
    // Two distinct errors, so that a missing frontend tells apart from a missing file.
    const Platform::GUnique<GError, g_error_free> error(
        failure == Failure::BadURL
            ? g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "bad URL")
            : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "file does not exist"));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer(WebKitURISchemeRequest* request, gpointer) {
    Platform::assertMainThread("FrontendFiles::answer");
    auto found = frontends().find(webkit_uri_scheme_request_get_web_view(request));
    // Only the frontends' own views are served; any other view gets nothing.
    if (found == frontends().end()) {
        fail(request, Failure::BadURL);
        return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    Answer result = respond(found->second, uri ? uri : "");
    if (!result.served) {
        fail(request, result.failure);
        return;
    }
    auto size = gint64(result.served->bytes.size());
    auto* copy = new std::string(std::move(result.served->bytes));
    auto bytes = Platform::adoptGRef(g_bytes_new_with_free_func(
        copy->data(), copy->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, copy));
    auto stream = Platform::adoptGRef(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = Platform::adoptGRef(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), result.served->mimeType.c_str());
    // The response takes the headers over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", result.served->mimeType.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void registerOnce() {
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    WebKitWebContext* context = webkit_web_context_get_default();
    std::string scheme(FrontendRules::Scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
}

} // namespace

Answer respond(const std::optional<fs::path>& root, std::string_view uri) {
    if (!root || uri.empty())
        return {std::nullopt, Failure::BadURL};
    std::string text(uri);
    const auto parsed = Platform::adoptGRef(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed)
        return {std::nullopt, Failure::BadURL};
    std::string path = g_uri_get_path(parsed.get());
    auto file = Platform::resolve(*root, path);
    if (!file)
        return {std::nullopt, Failure::FileDoesNotExist};
    auto bytes = Platform::readBeneath(*root, *file);
    if (!bytes)
        return {std::nullopt, Failure::FileDoesNotExist};
    return {Served{std::move(*bytes), FrontendRules::mimeType(*file)}, Failure::FileDoesNotExist};
}

void addFrontend(WebKitWebView* view, std::optional<fs::path> root) {
    registerOnce();
    frontends()[view] = std::move(root);
}

void removeFrontend(WebKitWebView* view) {
    frontends().erase(view);
}

} // namespace Fenwix::FrontendFiles
