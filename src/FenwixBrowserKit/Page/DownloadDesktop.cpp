#include "FenwixBrowserKit/Page/DownloadDesktop.h"

#include <gio/gio.h>

#include <cstdio>

#include "FenwixBrowserKit/Page/DownloadCenter.h"
#include "Platform/GLibPtr.h"
#include "Platform/Log.h"

namespace Fenwix {

namespace DownloadDesktop {

namespace {

constexpr const char* FileManagerName = "org.freedesktop.FileManager1";
constexpr const char* FileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* FileManagerInterface = "org.freedesktop.FileManager1";

std::string uriOf(const std::filesystem::path& file) {
    Platform::GOwnedString uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    return uri ? uri.get() : std::string();
}

void launch(const std::string& uri) {
    if (uri.empty())
        return;
    Platform::GErrorOut error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
        Platform::log(Platform::LogLevel::Warning, "Couldn't open " + uri + ": " + error.toError().message);
}

} // namespace

void openFile(const std::filesystem::path& file) {
    launch(uriOf(file));
}

void showInFolder(const std::filesystem::path& file) {
    std::string uri = uriOf(file);
    std::string folder = uriOf(file.parent_path());
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        launch(folder);
        return;
    }
    auto connection = Platform::adoptGRef(bus);
    const char* uris[] = {uri.c_str(), nullptr};
    auto* fallback = new std::string(folder);
    g_dbus_connection_call(
        connection.get(), FileManagerName, FileManagerPath, FileManagerInterface, "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
            Platform::GErrorOut error;
            auto reply = Platform::adoptGRef(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
            if (!reply)
                launch(*folder);
        },
        fallback);
}

void announceFinished(const std::filesystem::path& file) {
    // A D-Bus string must be UTF-8; a path in another encoding is not announced.
    if (!g_utf8_validate(file.c_str(), -1, nullptr))
        return;
    Platform::GErrorOut error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!bus)
        return;
    auto connection = Platform::adoptGRef(bus);
    g_dbus_connection_emit_signal(connection.get(), nullptr, ObjectPath, Interface, SignalName,
                                  g_variant_new("(ss)", FinishedNotice, file.c_str()), nullptr);
    g_dbus_connection_flush(connection.get(), nullptr, nullptr, nullptr);
}

} // namespace DownloadDesktop

DownloadCenter::Desktop DownloadCenter::systemDesktop() {
    return Desktop{DownloadDesktop::openFile, DownloadDesktop::showInFolder,
                   DownloadDesktop::announceFinished};
}

} // namespace Fenwix
