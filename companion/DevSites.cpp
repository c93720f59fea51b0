#include "companion/DevSites.h"

#include <ctime>
#include <fstream>

#include "Platform/Files.h"
#include "Platform/Unicode.h"

namespace Companion {

namespace Json = Platform::Json;

namespace {

struct SitePage {
    const char* name;
    const char* html;
};

const SitePage Pages[] = {
    {"hello", R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Hello from Fenwix</title></head>
<body>
<h1>Hello from Fenwix</h1>
<p>A dev site of the companion stand-in. Agents can read this page, click the button and watch the console.</p>
<button id="count" onclick="this.dataset.n = (+this.dataset.n || 0) + 1; this.textContent = 'Clicked ' + this.dataset.n; console.log('clicked', this.dataset.n)">Click me</button>
</body></html>
)html"},
    {"notes", R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Notes</title></head>
<body>
<h1>Notes</h1>
<form onsubmit="event.preventDefault(); const li = document.createElement('li'); li.textContent = this.note.value; document.getElementById('list').append(li); this.reset()">
<input name="note" placeholder="Write a note"> <button>Add</button>
</form>
<ul id="list"></ul>
</body></html>
)html"},
};

Json::Value record(const DataFolder& folder, const std::string& name) {
    // The address by name lasts: the proxy finds the site wherever it listens.
    return {
        {"name", name},     {"tld", folder.tld()}, {"path", (folder.sitesFolder() / name).string()},
        {"type", "static"}, {"isSecure", false},   {"address", "http://" + name + "." + folder.tld() + "/"}};
}

std::string timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%d/%b/%Y:%H:%M:%S +0000", &utc);
    return buffer;
}

} // namespace

Platform::Result<std::unique_ptr<DevSites>> DevSites::start(DataFolder folder) {
    std::unique_ptr<DevSites> sites(new DevSites(std::move(folder)));
    for (const auto& page : Pages) {
        auto index = sites->m_folder.sitesFolder() / page.name / "index.html";
        if (!std::filesystem::exists(index)) {
            if (auto written = Platform::Files::writeAtomically(index, page.html); !written)
                return written.takeError();
        }
        auto site = std::make_unique<Site>();
        site->owner = sites.get();
        site->name = page.name;
        site->server = Platform::adoptGRef(soup_server_new("server-header", "fenwix-standin", nullptr));
        soup_server_add_handler(site->server.get(), nullptr, &DevSites::onRequest, site.get(), nullptr);
        Platform::GErrorOut error;
        if (!soup_server_listen_local(site->server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out()))
            return error.toError();
        GSList* uris = soup_server_get_uris(site->server.get());
        if (uris)
            site->port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        sites->m_sites.push_back(std::move(site));
    }
    return sites;
}

DevSites::~DevSites() {
    for (auto& site : m_sites) {
        soup_server_remove_handler(site->server.get(), nullptr);
        soup_server_disconnect(site->server.get());
    }
}

Json::Value DevSites::records() const {
    Json::Value list = Json::Value::array();
    for (const auto& site : m_sites)
        list.push_back(record(m_folder, site->name));
    return list;
}

std::vector<std::string> DevSites::names() const {
    std::vector<std::string> list;
    for (const auto& site : m_sites)
        list.push_back(site->name);
    return list;
}

std::optional<int> DevSites::port(std::string_view name) const {
    for (const auto& site : m_sites) {
        if (site->name == name)
            return site->port;
    }
    return std::nullopt;
}

std::optional<int> DevSites::portForHost(std::string_view host) const {
    const std::string suffix = "." + m_folder.tld();
    std::string lower = Platform::Unicode::asciiLowercased(host);
    if (lower.ends_with("."))
        lower.pop_back();
    if (lower.size() <= suffix.size() || !lower.ends_with(suffix))
        return std::nullopt;
    return port(std::string_view(lower).substr(0, lower.size() - suffix.size()));
}

// Serves the site's one page at "/" and nothing else, so no request path
// ever reaches the file system.
void DevSites::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                         gpointer data) {
    auto* site = static_cast<Site*>(data);
    std::string_view method = soup_server_message_get_method(message);
    std::string body;
    int status = SOUP_STATUS_NOT_FOUND;
    if (method != "GET" && method != "HEAD") {
        status = SOUP_STATUS_METHOD_NOT_ALLOWED;
    } else if (std::string_view(path) == "/" || std::string_view(path) == "/index.html") {
        auto page = Platform::Files::read(site->owner->m_folder.sitesFolder() / site->name / "index.html");
        if (page) {
            status = SOUP_STATUS_OK;
            body = std::move(page.value());
        }
    }
    if (status != SOUP_STATUS_OK)
        body = "<!doctype html><title>Not found</title><p>Nothing here.</p>\n";
    soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
    site->owner->log(site->name, message, status, body.size());
}

void DevSites::log(const std::string& site, SoupServerMessage* message, int status, size_t bytes) {
    GUri* uri = soup_server_message_get_uri(message);
    const char* remote = soup_server_message_get_remote_host(message);
    std::string line = std::string(remote ? remote : "-") + " - - [" + timestamp() + "] \"" +
                       soup_server_message_get_method(message) + " " + (uri ? g_uri_get_path(uri) : "/") +
                       " HTTP/1.1\" " + std::to_string(status) + " " + std::to_string(bytes);
    std::filesystem::create_directories(m_folder.logFile().parent_path());
    std::ofstream out(m_folder.logFile(), std::ios::app);
    out << Json::Value{{"site", site}, {"line", line}}.dump(-1, ' ', false,
                                                            Json::Value::error_handler_t::replace)
        << "\n";
}

std::vector<std::string> accessLogLines(const DataFolder& folder, const std::optional<std::string>& site) {
    std::vector<std::string> lines;
    std::ifstream in(folder.logFile());
    std::string text;
    while (std::getline(in, text)) {
        auto entry = Json::Value::parse(text, nullptr, false);
        if (!entry.is_object() || !entry.contains("line") || !entry["line"].is_string())
            continue;
        if (site && (!entry.contains("site") || entry["site"] != *site))
            continue;
        lines.push_back(entry["line"].get<std::string>());
    }
    return lines;
}

} // namespace Companion
