#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Page/DownloadCenter.h"
#include "Platform/Error.h"

// The JSON form of "Downloads.json": one compact array of item objects,
// newest first, "/" written as "\/", dates as seconds since 2001-01-01 UTC,
// UUIDs upper-case, files as "file:" URLs. One bad item rejects the whole list.
namespace Fenwix::DownloadListFile {

Platform::Result<std::string> encode(const std::vector<DownloadCenter::Item>& items);
Platform::Result<std::vector<DownloadCenter::Item>> decode(std::string_view text);

} // namespace Fenwix::DownloadListFile
