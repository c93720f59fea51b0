#include "TrellikClient/ContentFilters.h"

#include <webkit/webkit.h>

#include <vector>

#include "Platform/GLibPtr.h"

namespace Trellik::ContentFilters {

namespace {

struct FilterStore {
    Platform::GRef<WebKitUserContentFilterStore> store;
    bool busy = false;
    std::vector<Platform::Completion<bool>> waiting;
};

FilterStore& filterStore() {
    static FilterStore shared{Platform::adoptGRef(webkit_user_content_filter_store_new(
        (std::string(g_get_user_cache_dir()) + "/Fenwix Browser/content-filters").c_str()))};
    return shared;
}

} // namespace

Platform::Task<Platform::Result<Filter>> compile(std::string identifier, std::string rules) {
    auto& shared = filterStore();
    while (shared.busy) {
        Platform::Completion<bool> turn;
        auto wait = turn.wait();
        shared.waiting.push_back(std::move(turn));
        co_await wait;
    }
    shared.busy = true;
    auto bytes = Platform::adoptGRef(g_bytes_new(rules.data(), rules.size()));
    auto store = shared.store;
    auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_user_content_filter_store_save(store.get(), identifier.c_str(), bytes.get(), nullptr, callback,
                                              data);
    });
    Platform::GErrorOut error;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(store.get(), result.get(), error.out());
    shared.busy = false;
    if (!shared.waiting.empty()) {
        auto next = std::move(shared.waiting.front());
        shared.waiting.erase(shared.waiting.begin());
        next.resolve(true);
    }
    if (!filter)
        co_return error.toError();
    co_return Filter(filter, webkit_user_content_filter_unref);
}

} // namespace Trellik::ContentFilters
