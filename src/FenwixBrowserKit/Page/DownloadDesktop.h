#pragma once

#include <filesystem>

// The desktop's side of downloads: opening a file, showing it in the file
// manager, and telling other programs that a download finished.
namespace Fenwix::DownloadDesktop {

// The D-Bus signal that stands for the system-wide notice of a finished
// download: emitted on the session bus with two strings, the notice's name
// ("com.apple.DownloadFileFinished", kept so listeners match it as before)
// and the file's path.
inline constexpr const char* ObjectPath = "/org/fenwix/Browser";
inline constexpr const char* Interface = "org.fenwix.Browser";
inline constexpr const char* SignalName = "DistributedNotification";
inline constexpr const char* FinishedNotice = "com.apple.DownloadFileFinished";

void openFile(const std::filesystem::path& file);
// Selects the file in the file manager (org.freedesktop.FileManager1), or
// opens its folder when no file manager answers.
void showInFolder(const std::filesystem::path& file);
void announceFinished(const std::filesystem::path& file);

} // namespace Fenwix::DownloadDesktop
