#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"

#include "Platform/Unicode.h"

namespace Fenwix {

namespace {
constexpr std::string_view LogNeedsNewerFenwix =
    "'s Fenwix can't share its server log yet. It needs Fenwix 2.0.";
constexpr std::string_view LogMakesNoSense = "Fenwix's server log didn't make sense: ";
constexpr size_t LogExcerptLength = 120;

// The first `count` characters (grapheme clusters) of `text`.
std::string leadingCharacters(std::string_view text, size_t count) {
    auto clusters = Platform::Unicode::graphemeClusters(text);
    std::string out;
    for (size_t i = 0; i < clusters.size() && i < count; ++i)
        out += clusters[i];
    return out;
}
} // namespace

Platform::Task<Platform::Result<std::vector<FenwixSite>>> FenwixLink::sites() {
    std::vector<std::string> arguments{"sites", "--json"};
    auto output = co_await run(std::move(arguments));
    CO_TRY(output);
    auto sites = Platform::Json::decodeText<std::vector<FenwixSite>>(output.value());
    CO_TRY(sites);
    FenwixSite::sortByName(sites.value());
    co_return std::move(sites.value());
}

Platform::Task<Platform::Result<AccessLog>>
FenwixLink::accessLog(std::optional<std::string> browser, std::optional<std::string> site, int64_t lines) {
    std::vector<std::string> arguments{"browsers", "log"};
    if (browser) {
        arguments.push_back(*browser);
    } else if (site) {
        arguments.push_back("--site");
        arguments.push_back(*site);
    }
    arguments.push_back("--lines");
    arguments.push_back(std::to_string(lines));
    arguments.push_back("--json");
    // Read before the await: the link's name is needed for the message.
    std::string name = displayName();
    auto output = co_await run(std::move(arguments));
    if (!output)
        co_return Platform::errorOf(FenwixCLI::Failure::Failed, name + std::string(LogNeedsNewerFenwix));
    auto log = Platform::Json::decodeText<AccessLog>(output.value());
    if (!log)
        co_return Platform::errorOf(FenwixCLI::Failure::Failed,
                                    std::string(LogMakesNoSense) +
                                        leadingCharacters(output.value(), LogExcerptLength));
    co_return std::move(log.value());
}

} // namespace Fenwix
