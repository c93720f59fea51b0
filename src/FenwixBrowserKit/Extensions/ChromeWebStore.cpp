#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"

#include <nlohmann/json.hpp>

#include "Platform/Files.h"

namespace Fenwix::ChromeWebStore {

namespace {

using Ordered = nlohmann::ordered_json;

// A JSON string literal is also a JavaScript string literal: quotes, line
// breaks and backslashes in the path are escaped, so the path is loaded as
// the one file it names and nothing of it runs as code. An ordinary path
// gives the same bytes as writing it between plain double quotes.
std::string literal(std::string_view text) {
    return Ordered(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Platform::Error fileError(std::string message) {
    return Platform::errorOf(Platform::Files::FileError::Failed, std::move(message));
}

} // namespace

bool isEnabled(const Platform::Settings* settings) {
    return settings && settings->get<bool>(std::string(SettingKey)).value_or(false);
}

bool isValidID(std::string_view id) {
    if (id.size() != 32)
        return false;
    for (char c : id)
        if (c < 'a' || c > 'p')
            return false;
    return true;
}

std::string backgroundScript(std::string_view worker, bool isModule) {
    if (isModule)
        return "import \"./" + std::string(ShimsFileName) + "\";\nimport " +
               literal("./" + std::string(worker)) + ";\n";
    return "importScripts(\"" + std::string(ShimsFileName) + "\", " + literal(worker) + ");\n";
}

Platform::Result<void> addShims(const std::filesystem::path& folder) {
    auto text = Platform::Files::read(folder / "manifest.json");
    if (!text)
        return text.takeError();
    Ordered manifest;
    try {
        manifest = Ordered::parse(*text);
    } catch (const Ordered::exception& e) {
        return fileError(e.what());
    }
    if (!manifest.is_object())
        return {};
    if (auto written = Platform::Files::writeAtomically(folder / ShimsFileName, shimScript()); !written)
        return written;
    auto background = manifest.find("background");
    if (background == manifest.end() || !background->is_object())
        return {};
    auto worker = background->find("service_worker");
    bool hasWorker = worker != background->end() && worker->is_string();
    if (hasWorker && worker->get<std::string>() != BackgroundFileName) {
        auto type = background->find("type");
        bool isModule =
            type != background->end() && type->is_string() && type->get<std::string>() == "module";
        auto script = backgroundScript(worker->get<std::string>(), isModule);
        if (auto written = Platform::Files::writeAtomically(folder / BackgroundFileName, script); !written)
            return written;
        *worker = std::string(BackgroundFileName);
    } else if (auto scripts = background->find("scripts");
               !hasWorker && scripts != background->end() && scripts->is_array()) {
        // With the worker already ours, the first run left the scripts alone,
        // and so does every later one: a second run changes nothing.
        bool allTexts =
            std::all_of(scripts->begin(), scripts->end(), [](const Ordered& s) { return s.is_string(); });
        if (allTexts && (scripts->empty() || scripts->front().get<std::string>() != ShimsFileName))
            scripts->insert(scripts->begin(), std::string(ShimsFileName));
    }
    std::string out;
    try {
        out = manifest.dump(2);
    } catch (const Ordered::exception& e) {
        return fileError(e.what());
    }
    return Platform::Files::writeAtomically(folder / "manifest.json", out);
}

} // namespace Fenwix::ChromeWebStore
