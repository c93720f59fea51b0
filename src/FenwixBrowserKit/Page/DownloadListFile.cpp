#include "FenwixBrowserKit/Page/DownloadListFile.h"

#include <glib.h>

#include <chrono>
#include <cmath>

#include "Platform/GLibPtr.h"
#include "Platform/Json.h"
#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

using Item = DownloadCenter::Item;
using Platform::Json::Value;

constexpr const char* KeyID = "id";
constexpr const char* KeyName = "name";
constexpr const char* KeyFile = "file";
constexpr const char* KeySource = "source";
constexpr const char* KeyState = "state";
constexpr const char* KeyProgress = "progress";
constexpr const char* KeySize = "size";
constexpr const char* KeyStarted = "started";
constexpr const char* KeyFinished = "finished";
constexpr const char* KeyIsPrivate = "isPrivate";

constexpr const char* StateDownloading = "downloading";
constexpr const char* StateFinished = "finished";
constexpr const char* StateFailed = "failed";
constexpr const char* StateCancelled = "cancelled";
constexpr const char* FailedMessageKey = "_0";

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the reference date of stored times.
constexpr double ReferenceDateOffset = 978307200.0;

double secondsSinceReferenceDate(DownloadCenter::Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - ReferenceDateOffset;
}

DownloadCenter::Date dateFromReferenceSeconds(double seconds) {
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e12)
        Platform::Json::fail("date out of range");
    auto sinceEpoch = std::chrono::duration<double>(seconds + ReferenceDateOffset);
    return DownloadCenter::Date(std::chrono::duration_cast<DownloadCenter::Date::duration>(sinceEpoch));
}

std::string decodeUUID(const Value& v) {
    auto text = Platform::Json::Coder<std::string>::decode(v);
    if (!g_uuid_string_is_valid(text.c_str()))
        Platform::Json::fail("malformed UUID");
    return Platform::Unicode::uppercased(text);
}

std::string decodeURL(const Value& v) {
    auto text = Platform::Json::Coder<std::string>::decode(v);
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_ENCODED, nullptr))
        Platform::Json::fail("not a URL");
    return text;
}

std::filesystem::path decodeFileURL(const Value& v) {
    auto text = decodeURL(v);
    Platform::GOwnedString path(g_filename_from_uri(text.c_str(), nullptr, nullptr));
    if (!path)
        Platform::Json::fail("not a file URL");
    return path.get();
}

std::string fileURL(const std::filesystem::path& file) {
    Platform::GOwnedString uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    if (!uri)
        throw Platform::Json::EncodeFailure{"the file's path is not absolute"};
    return uri.get();
}

template <typename T> T decodeMember(const Value& object, const char* key, T (*decoder)(const Value&)) {
    const Value* v = Platform::Json::find(object, key);
    if (!v)
        Platform::Json::fail(std::string("missing '") + key + "'");
    try {
        return decoder(*v);
    } catch (Platform::Json::DecodeFailure& f) {
        f.message = "'" + std::string(key) + "': " + f.message;
        throw;
    }
}

} // namespace

} // namespace Fenwix

namespace Platform::Json {

template <> struct Coder<Fenwix::DownloadCenter::Item::State> {
    using State = Fenwix::DownloadCenter::Item::State;
    using Item = Fenwix::DownloadCenter::Item;

    static void encode(Value& out, const State& state) {
        out = Value::object();
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, Item::Downloading>)
                    out[Fenwix::StateDownloading] = Value::object();
                else if constexpr (std::is_same_v<S, Item::Finished>)
                    out[Fenwix::StateFinished] = Value::object();
                else if constexpr (std::is_same_v<S, Item::Cancelled>)
                    out[Fenwix::StateCancelled] = Value::object();
                else
                    out[Fenwix::StateFailed] = Value{{Fenwix::FailedMessageKey, s.message}};
            },
            state);
    }

    static State decode(const Value& v, int = 0) {
        if (!v.is_object())
            failKind(v, "an object");
        const char* keys[] = {Fenwix::StateDownloading, Fenwix::StateFinished, Fenwix::StateFailed,
                              Fenwix::StateCancelled};
        const char* found = nullptr;
        int count = 0;
        for (const char* key : keys) {
            if (v.contains(key)) {
                found = key;
                ++count;
            }
        }
        if (count != 1)
            fail("Invalid number of keys found, expected one.");
        const Value& payload = v.at(found);
        if (!payload.is_object())
            failKind(payload, "an object");
        std::string_view key = found;
        if (key == Fenwix::StateDownloading)
            return Item::Downloading{};
        if (key == Fenwix::StateFinished)
            return Item::Finished{};
        if (key == Fenwix::StateCancelled)
            return Item::Cancelled{};
        return Item::Failed{readRequired<std::string>(payload, Fenwix::FailedMessageKey)};
    }
};

template <> struct Coder<Fenwix::DownloadCenter::Item> {
    using Item = Fenwix::DownloadCenter::Item;

    static void encode(Value& out, const Item& item) {
        out = Value::object();
        write(out, Fenwix::KeyID, item.id);
        write(out, Fenwix::KeyName, item.name);
        if (item.file)
            write(out, Fenwix::KeyFile, Fenwix::fileURL(*item.file));
        writeOptional(out, Fenwix::KeySource, item.source);
        write(out, Fenwix::KeyState, item.state);
        write(out, Fenwix::KeyProgress, item.progress);
        writeOptional(out, Fenwix::KeySize, item.size);
        write(out, Fenwix::KeyStarted, Fenwix::secondsSinceReferenceDate(item.started));
        if (item.finished)
            write(out, Fenwix::KeyFinished, Fenwix::secondsSinceReferenceDate(*item.finished));
        writeOptional(out, Fenwix::KeyIsPrivate, item.isPrivate);
    }

    static Item decode(const Value& v, int depth = 0) {
        if (!v.is_object())
            failKind(v, "an object");
        Item item;
        item.id = Fenwix::decodeMember<std::string>(v, Fenwix::KeyID, Fenwix::decodeUUID);
        item.name = readRequired<std::string>(v, Fenwix::KeyName, depth);
        if (Platform::Json::find(v, Fenwix::KeyFile))
            item.file =
                Fenwix::decodeMember<std::filesystem::path>(v, Fenwix::KeyFile, Fenwix::decodeFileURL);
        if (Platform::Json::find(v, Fenwix::KeySource))
            item.source = Fenwix::decodeMember<std::string>(v, Fenwix::KeySource, Fenwix::decodeURL);
        item.state = readRequired<Item::State>(v, Fenwix::KeyState, depth);
        item.progress = readRequired<double>(v, Fenwix::KeyProgress, depth);
        item.size = readOptional<int64_t>(v, Fenwix::KeySize, depth);
        item.started = Fenwix::dateFromReferenceSeconds(readRequired<double>(v, Fenwix::KeyStarted, depth));
        if (auto finished = readOptional<double>(v, Fenwix::KeyFinished, depth))
            item.finished = Fenwix::dateFromReferenceSeconds(*finished);
        item.isPrivate = readOptional<bool>(v, Fenwix::KeyIsPrivate, depth);
        return item;
    }
};

} // namespace Platform::Json

namespace Fenwix::DownloadListFile {

Platform::Result<std::string> encode(const std::vector<DownloadCenter::Item>& items) {
    auto text = Platform::Json::encodeText(items);
    if (!text)
        return text;
    // JSON has no "/" outside strings, so escaping every one writes the slash
    // the way the list file has always been written; readers take either form.
    std::string escaped;
    escaped.reserve(text->size() + 16);
    for (char c : *text) {
        if (c == '/')
            escaped += "\\/";
        else
            escaped += c;
    }
    return escaped;
}

Platform::Result<std::vector<DownloadCenter::Item>> decode(std::string_view text) {
    return Platform::Json::decodeText<std::vector<DownloadCenter::Item>>(text);
}

} // namespace Fenwix::DownloadListFile
