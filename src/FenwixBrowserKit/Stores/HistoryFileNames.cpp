#include "FenwixBrowserKit/Stores/HistoryFileNames.h"

#include <map>
#include <set>

#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

constexpr std::string_view FileExtension = ".json";

// A name inside the "History" folder: a claim never leads a write elsewhere.
bool isPlainFileName(const std::string& file) {
    return file.ends_with(FileExtension) && file.find('/') == std::string::npos &&
           file.find('\0') == std::string::npos;
}

// The recorded claims. A damaged entry is skipped on its own, so that one bad
// value does not free every other Mac's file name.
std::map<std::string, std::string> claims(const Platform::Settings& settings) {
    std::map<std::string, std::string> result;
    auto value = settings.value(std::string(HistoryFileNames::SettingsKey));
    if (!value || !value->is_object())
        return result;
    for (const auto& [name, file] : value->items()) {
        if (file.is_string() && isPlainFileName(file.get_ref<const std::string&>()))
            result.emplace(name, file.get<std::string>());
    }
    return result;
}

} // namespace

std::string historyFileName(std::string_view name) {
    std::string result;
    for (const auto& character : Platform::Unicode::graphemeClusters(name)) {
        std::u32string points = Platform::Unicode::codePoints(character);
        // A character is a letter or a number by its first code point, so "é"
        // written as "e" and a combining accent is kept whole.
        if (character == "-" || (!points.empty() && Platform::Unicode::isLetterOrNumber(points.front())))
            result += character;
        else
            result += '_';
    }
    result += FileExtension;
    return result;
}

std::string HistoryFileNames::fileFor(const Platform::Settings& settings, const std::string& name,
                                      const std::filesystem::path& folder) {
    auto recorded = claims(settings);
    if (auto it = recorded.find(name); it != recorded.end())
        return it->second;
    std::set<std::string> taken;
    for (const auto& [_, file] : recorded)
        taken.insert(file);
    std::string first = historyFileName(name);
    if (!taken.contains(first))
        return first;
    std::string stem = first.substr(0, first.size() - FileExtension.size());
    for (int n = 2;; ++n) {
        std::string candidate = stem + "-" + std::to_string(n) + std::string(FileExtension);
        std::error_code ec;
        if (!taken.contains(candidate) && !std::filesystem::exists(folder / candidate, ec))
            return candidate;
    }
}

bool HistoryFileNames::isClaimed(const Platform::Settings& settings, const std::string& name,
                                 const std::string& fileName) {
    auto recorded = claims(settings);
    auto it = recorded.find(name);
    return it != recorded.end() && it->second == fileName;
}

Platform::Result<void> HistoryFileNames::claim(Platform::Settings& settings, const std::string& name,
                                               const std::string& fileName) {
    if (isClaimed(settings, name, fileName))
        return {};
    auto value = settings.value(std::string(SettingsKey)).value_or(Platform::Json::Value::object());
    if (!value.is_object())
        value = Platform::Json::Value::object();
    value[name] = fileName;
    return settings.setValue(std::string(SettingsKey), std::move(value));
}

} // namespace Fenwix
