#pragma once

#include <memory>
#include <string>

#include "Platform/Error.h"
#include "Platform/Task.h"

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace Trellik::ContentFilters {

using Filter = std::shared_ptr<WebKitUserContentFilter>;

// Compiles a content rule list (WebKit's JSON rules) into a filter named
// `identifier`, which a content manager holds once per name: adding a filter
// of a name it has replaces the one it had. The process has one store for
// them all; its saves are made one at a time, so that two compiles never
// interleave their writes of one name. Fails with the engine's error for a
// list that does not compile.
Platform::Task<Platform::Result<Filter>> compile(std::string identifier, std::string rules);

} // namespace Trellik::ContentFilters
