#include "companion/Tool.h"

#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <iostream>

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/Task.h"
#include "TrellikProtocol/FrameType.h"
#include "companion/CertificateAuthority.h"
#include "companion/CompanionError.h"
#include "companion/DevSites.h"
#include "companion/Hub.h"
#include "companion/HubConnection.h"
#include "companion/PairedApi.h"
#include "companion/SitesProxy.h"

namespace Companion {

namespace Json = Platform::Json;

namespace {

constexpr const char* Version = "0.1.0-standin";
constexpr int DefaultLogLines = 100;
// An agent command may wait for a page to load; a dead hub must not hang a script.
constexpr guint CallTimeLimitSeconds = 120;

const char* Usage = R"(usage: fenwix <command>
  serve [--paired-port <port>] [--pairing-code <code>] [--name <name>]
                                            run the agent hub and the dev sites until interrupted;
                                            with --paired-port, also the HTTPS API for browsers
                                            paired over the network on 127.0.0.1 and ::1 (0: any
                                            free port), which takes the one-time pairing code
                                            given (a random one when none is) and shows its link
  browsers info --json                      this computer's companion info
  sites --json                              the dev sites
  browsers log [<browser> | --site <site>] [--lines <n>] [--json]
                                            the dev sites' server log
  browsers list                             the browsers connected to the hub
  browsers call <browser> <method> [<json-params>]
                                            run one agent command in a browser and print its result

This is the stand-in for the Fenwix companion; its data folder is $XDG_DATA_HOME/Fenwix.
)";

// The tool's complaint to its user, one line on standard error.
void fail(const std::string& message) {
    Platform::log(Platform::LogLevel::Error, "fenwix: " + message);
}

int usage() {
    std::cerr << Usage;
    return 2;
}

void print(const Json::Value& value, bool pretty = false) {
    std::cout << value.dump(pretty ? 2 : -1, ' ', false, Json::Value::error_handler_t::replace) << "\n";
}

int info(const DataFolder& folder) {
    Json::Value out = {{"version", Version}, {"tld", folder.tld()}};
    if (auto pem = Platform::Files::read(folder.certificateFile()))
        out["caPem"] = pem.value();
    if (auto hub = folder.runningHub())
        out["hub"] = std::move(*hub);
    if (auto proxy = folder.running(folder.sitesProxyFile()); proxy && proxy->contains("url"))
        out["devSitesProxy"] = (*proxy)["url"];
    print(out);
    return 0;
}

// Only the sites a running `serve` answers: a site that is gone is not listed.
int sites(const DataFolder& folder) {
    if (folder.runningHub()) {
        if (auto running = Platform::Files::readJson(folder.sitesFile()); running && running->is_array()) {
            print(running.value());
            return 0;
        }
    }
    print(Json::Value::array());
    return 0;
}

int log(const std::vector<std::string>& arguments, const DataFolder& folder) {
    std::optional<std::string> browser;
    std::optional<std::string> site;
    long lines = DefaultLogLines;
    bool json = false;
    for (size_t i = 2; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--site" && i + 1 < arguments.size()) {
            site = arguments[++i];
        } else if (a == "--lines" && i + 1 < arguments.size()) {
            char* end = nullptr;
            lines = std::strtol(arguments[++i].c_str(), &end, 10);
            if (*end != '\0' || lines < 0)
                return usage();
        } else if (!a.starts_with("--") && !browser) {
            browser = a;
        } else {
            return usage();
        }
    }
    // The stand-in cannot tell which browser made a request, so a browser's
    // log is the whole log.
    auto all = accessLogLines(folder, browser ? std::nullopt : site);
    size_t first = all.size() > static_cast<size_t>(lines) ? all.size() - static_cast<size_t>(lines) : 0;
    std::vector<std::string> tail(all.begin() + static_cast<long>(first), all.end());
    if (!json) {
        for (const auto& line : tail)
            std::cout << line << "\n";
        return 0;
    }
    Json::Value out = {{"lines", tail}};
    if (site && !browser)
        out["site"] = *site;
    print(out);
    return 0;
}

template <typename T>
Platform::Task<void> completeInto(Platform::Task<T> task, std::shared_ptr<std::optional<T>> out,
                                  GMainLoop* loop) {
    out->emplace(co_await task);
    g_main_loop_quit(loop);
}

// Runs a task on a main loop of its own; nothing when the time limit passes first.
template <typename T> std::optional<T> runToEnd(Platform::Task<T> task, guint limitSeconds) {
    auto loop = Platform::adoptGRef(g_main_loop_new(nullptr, FALSE));
    auto out = std::make_shared<std::optional<T>>();
    Platform::spawn(completeInto(std::move(task), out, loop.get()));
    if (!out->has_value()) {
        Platform::SourceId timer(g_timeout_add_seconds(
            limitSeconds,
            [](gpointer data) {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop.get()));
        g_main_loop_run(loop.get());
        if (!out->has_value())
            timer.forget();
    }
    return std::move(*out);
}

// Sends one request to the hub's "/view" and gives the hub's answer.
Platform::Task<Platform::Result<Json::Value>> viewRequest(DataFolder folder, Json::Value request) {
    auto hub = folder.runningHub();
    if (!hub || !hub->contains("viewUrl") || !hub->contains("token"))
        co_return Platform::errorOf(CompanionError::HubNotRunning);
    std::string url = (*hub)["viewUrl"].get<std::string>() + "?token=" + (*hub)["token"].get<std::string>();
    auto connection = co_await HubConnection::open(url);
    CO_TRY(connection);
    request["id"] = 1;
    connection.value()->send(request);
    while (true) {
        auto frame = co_await connection.value()->receive();
        CO_TRY(frame);
        if (frame->value("type", "") == Trellik::FrameType::Result && (*frame)["id"] == 1)
            co_return std::move(frame.value());
    }
}

int request(const DataFolder& folder, Json::Value frame, const char* member) {
    auto answer = runToEnd(viewRequest(folder, std::move(frame)), CallTimeLimitSeconds);
    if (!answer) {
        fail("the hub didn't answer within " + std::to_string(CallTimeLimitSeconds) + " seconds");
        return 1;
    }
    if (!answer->ok()) {
        fail(answer->error().message);
        return 1;
    }
    const Json::Value& result = answer->value();
    if (result.contains("error") && result["error"].is_string()) {
        fail(result["error"].get<std::string>());
        return 1;
    }
    Json::Value value = result.contains("result") ? result["result"] : Json::Value::object();
    print(member && value.contains(member) ? value[member] : value, true);
    return 0;
}

int call(const std::vector<std::string>& arguments, const DataFolder& folder) {
    if (arguments.size() < 4 || arguments.size() > 5)
        return usage();
    Json::Value params = Json::Value::object();
    if (arguments.size() == 5) {
        params = Json::Value::parse(arguments[4], nullptr, false);
        if (!params.is_object()) {
            fail("the parameters must be a JSON object, for example '{\"url\":\"http://127.0.0.1/\"}'");
            return 2;
        }
    }
    return request(folder,
                   {{"type", std::string(Trellik::FrameType::Call)},
                    {"browser", arguments[2]},
                    {"method", arguments[3]},
                    {"params", params}},
                   nullptr);
}

bool ensureFile(const std::filesystem::path& file, const std::optional<std::string>& contents) {
    if (std::filesystem::exists(file))
        return true;
    if (!contents)
        return false;
    auto written = Platform::Files::writeAtomically(file, *contents);
    if (!written)
        fail(written.error().message);
    return written.ok();
}

void removeIfOurs(const std::filesystem::path& file) {
    auto json = Platform::Files::readJson(file);
    if (json && json->is_object() && json->value("pid", int64_t(0)) == int64_t(::getpid()))
        std::filesystem::remove(file);
}

struct ServeOptions {
    std::optional<PairedApiOptions> paired;
};

std::optional<ServeOptions> serveOptions(const std::vector<std::string>& arguments) {
    ServeOptions options;
    std::optional<std::string> code;
    std::optional<std::string> name;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (i + 1 >= arguments.size())
            return std::nullopt;
        const std::string& value = arguments[++i];
        if (a == "--paired-port") {
            char* end = nullptr;
            const long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 0 || port > 65535)
                return std::nullopt;
            options.paired.emplace();
            options.paired->port = static_cast<uint16_t>(port);
        } else if (a == "--pairing-code" && !value.empty()) {
            code = value;
        } else if (a == "--name" && !value.empty()) {
            name = value;
        } else {
            return std::nullopt;
        }
    }
    if ((code || name) && !options.paired)
        return std::nullopt;
    if (options.paired) {
        // Without a code of the person's choosing, a fresh random one for this run.
        options.paired->pairingCode = code ? *code : makeToken().substr(0, 12);
        if (name)
            options.paired->name = *name;
    }
    return options;
}

int serve(const DataFolder& folder, const ServeOptions& options) {
    if (!ensureFile(folder.configFile(), R"({"tld":"test"})"
                                         "\n"))
        return 1;
    auto hub = Hub::start(makeToken());
    if (!hub) {
        fail("the hub couldn't start: " + hub.error().message);
        return 1;
    }
    auto sites = DevSites::start(folder);
    if (!sites) {
        fail("the dev sites couldn't start: " + sites.error().message);
        return 1;
    }
    auto proxy = SitesProxy::start(folder, *sites.value());
    if (!proxy) {
        fail("the dev sites' proxy couldn't start: " + proxy.error().message);
        return 1;
    }
    std::unique_ptr<PairedApi> paired;
    if (options.paired) {
        auto started = PairedApi::start(folder, *hub.value(), *sites.value(), *options.paired);
        if (!started) {
            fail("the API for paired browsers couldn't start: " + started.error().message);
            return 1;
        }
        paired = std::move(started).value();
        Json::Value api = {{"port", paired->port()},
                           {"pin", paired->pin()},
                           {"deviceId", paired->deviceId()},
                           {"pid", int64_t(::getpid())}};
        if (auto written = Platform::Files::writeJson(folder.pairedApiFile(), api); !written) {
            fail(written.error().message);
            return 1;
        }
    }
    Json::Value records = sites.value()->records();
    Json::Value run = {{"url", hub.value()->url("/connect")},
                       {"viewUrl", hub.value()->url("/view")},
                       {"token", hub.value()->token()},
                       {"tld", folder.tld()},
                       {"pid", int64_t(::getpid())}};
    // The sites files go first: once the hub file exists, the tool reports a running companion.
    if (auto written = Platform::Files::writeJson(folder.sitesFile(), records); !written) {
        fail(written.error().message);
        return 1;
    }
    if (auto written = Platform::Files::writeJson(
            folder.sitesProxyFile(), {{"url", proxy.value()->url()}, {"pid", int64_t(::getpid())}});
        !written) {
        fail(written.error().message);
        return 1;
    }
    if (auto written = Platform::Files::writeJson(folder.hubFile(), run); !written) {
        fail(written.error().message);
        return 1;
    }
    std::cout << "Fenwix stand-in is running (data folder " << folder.root.string() << ")\n"
              << "  agent hub  " << hub.value()->url("/connect") << " and " << hub.value()->url("/view")
              << " (its token is in Run/devbrowser.json)\n";
    for (const auto& site : records)
        std::cout << "  dev site   " << site["name"].get<std::string>() << "  "
                  << site["address"].get<std::string>() << "\n";
    std::cout << "  sites' proxy " << proxy.value()->url() << " (browsers reach the ." << folder.tld()
              << " names through it)\n";
    if (paired)
        std::cout << "  paired API https://127.0.0.1:" << paired->port()
                  << " and https://[::1]:" << paired->port() << "\n  pair with  " << paired->pairingLink()
                  << "\n";
    std::cout << "Press Ctrl+C to stop." << std::endl;

    auto loop = Platform::adoptGRef(g_main_loop_new(nullptr, FALSE));
    auto quit = +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_CONTINUE;
    };
    Platform::SourceId interrupt(g_unix_signal_add(SIGINT, quit, loop.get()));
    Platform::SourceId terminate(g_unix_signal_add(SIGTERM, quit, loop.get()));
    g_main_loop_run(loop.get());

    removeIfOurs(folder.hubFile());
    removeIfOurs(folder.sitesProxyFile());
    if (paired)
        removeIfOurs(folder.pairedApiFile());
    paired.reset();
    std::error_code ignored;
    std::filesystem::remove(folder.sitesFile(), ignored);
    return 0;
}

} // namespace

int runTool(const std::vector<std::string>& arguments, const DataFolder& folder) {
    auto is = [&](std::initializer_list<const char*> words) {
        if (arguments.size() < words.size())
            return false;
        size_t i = 0;
        for (const char* w : words) {
            if (arguments[i++] != w)
                return false;
        }
        return true;
    };
    if (!arguments.empty() && arguments[0] == "serve") {
        auto options = serveOptions(arguments);
        return options ? serve(folder, *options) : usage();
    }
    if (is({"browsers", "info"}) && arguments.size() <= 3)
        return info(folder);
    if (is({"sites"}) && arguments.size() <= 2)
        return sites(folder);
    if (is({"browsers", "log"}))
        return log(arguments, folder);
    if (is({"browsers", "list"}) && arguments.size() == 2)
        return request(folder, {{"type", std::string(Trellik::FrameType::List)}}, "browsers");
    if (is({"browsers", "call"}))
        return call(arguments, folder);
    return usage();
}

} // namespace Companion
