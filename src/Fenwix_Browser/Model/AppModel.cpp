#include "Fenwix_Browser/Model/AppModel.h"

#include <glib.h>

#include <cstdio>
#include <fstream>

#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Platform/Log.h"
#include "Platform/Settings.h"
#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

constexpr const char* OpenScheme = "fenwix-browser";
constexpr const char* OpenHost = "open";
constexpr const char* UrlItem = "url";
constexpr const char* MachineItem = "machine";
constexpr const char* MachineInfoFile = "/etc/machine-info";
constexpr const char* PrettyHostnameKey = "PRETTY_HOSTNAME=";
constexpr const char* FallbackComputerName = "Mac";

std::string kindText(Destination::Kind kind) {
    switch (kind) {
    case Destination::Kind::ThisMac:
        return "this-mac";
    case Destination::Kind::Machine:
        return "ssh";
    case Destination::Kind::Paired:
        return "paired";
    }
    return {};
}

// Query items in order: the name up to the first "=", the value after it
// percent-decoded ("+" stays "+"); an item without "=", or whose value does
// not decode, has no value.
std::vector<std::pair<std::string, std::optional<std::string>>> queryItems(std::string_view query) {
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view item = query.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;
        size_t equals = item.find('=');
        std::string rawName(item.substr(0, equals));
        Platform::GOwnedString name(g_uri_unescape_string(rawName.c_str(), nullptr));
        std::optional<std::string> value;
        if (equals != std::string_view::npos) {
            std::string raw(item.substr(equals + 1));
            if (Platform::GOwnedString decoded(g_uri_unescape_string(raw.c_str(), nullptr)); decoded)
                value = std::string(decoded.get());
        }
        items.emplace_back(name ? std::string(name.get()) : rawName, std::move(value));
    }
    return items;
}

bool isWebScheme(const char* scheme) {
    return scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
}

} // namespace

AppModel::AppModel(Environment environment) : m_environment(std::move(environment)) {
    m_machines = readList<Machine>(MachinesKey);
    m_pairedMacs = readList<PairedMac>(PairedMacsKey);
    if (auto stored = m_environment.settings.get<std::string>(BrowserNameKey))
        m_browserName = *stored;
    else
        m_browserName = m_environment.computerName ? m_environment.computerName() : defaultComputerName();
    writeMachinesFile(destinations());
}

template <typename T> std::vector<T> AppModel::readList(const char* key) {
    auto raw = m_environment.settings.value(key);
    if (!raw)
        return {};
    auto decoded = Platform::Json::decode<std::vector<T>>(*raw);
    if (decoded)
        return std::move(decoded).value();
    // One bad element empties the list; its data waits to be kept aside
    // until a save would overwrite it.
    m_unreadable[key].raw = std::move(*raw);
    return {};
}

void AppModel::keepUnreadable(const char* key) {
    auto it = m_unreadable.find(key);
    if (it == m_unreadable.end() || !it->second.raw)
        return;
    const auto& settingsFile = m_environment.settings.file();
    std::filesystem::path folder = settingsFile ? settingsFile->parent_path() : m_environment.dataFolder;
    std::string stem = settingsFile ? settingsFile->stem().string() : std::string("settings");
    std::filesystem::path file;
    std::error_code error;
    for (int n = 1;; ++n) {
        std::string name =
            stem + "." + key + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
        file = folder / name;
        if (!std::filesystem::exists(file, error))
            break;
    }
    auto text = Platform::Json::dump(*it->second.raw);
    if (!text || !Platform::Files::writeAtomically(file, *text)) {
        Platform::log(Platform::LogLevel::Warning, "Fenwix Browser: the stored \"" + std::string(key) +
                                                       "\" could not be read nor kept; it is replaced");
    } else {
        Platform::log(Platform::LogLevel::Warning, "Fenwix Browser: the stored \"" + std::string(key) +
                                                       "\" could not be read; it is kept in " +
                                                       file.string());
        it->second.file = file;
        // What the person cannot rebuild: they hear where it went.
        Platform::Files::reportSetAside(Platform::Files::SetAside{
            settingsFile.value_or(file), file,
            std::string(key) == PairedMacsKey ? "Your list of paired Macs" : "Your list of saved Macs"});
    }
    it->second.raw.reset();
}

const std::optional<std::filesystem::path>& AppModel::setAside(const std::string& key) const {
    static const std::optional<std::filesystem::path> none;
    auto it = m_unreadable.find(key);
    return it == m_unreadable.end() ? none : it->second.file;
}

template <typename T> void AppModel::storeList(const char* key, const std::vector<T>& list) {
    keepUnreadable(key);
    auto json = Platform::Json::encode(list);
    // The lists are also in the machines file written below; the settings
    // log a failed write, and no one chose this write to tell.
    if (!json || !m_environment.settings.setValue(key, std::move(json).value()))
        (void)m_environment.settings.remove(key);
    writeMachinesFile(destinations());
}

void AppModel::setMachines(std::vector<Machine> machines) {
    bool changed = machines != m_machines;
    m_machines = std::move(machines);
    storeList(MachinesKey, m_machines);
    if (changed)
        m_machinesChanged.emit();
}

void AppModel::setPairedMacs(std::vector<PairedMac> macs) {
    bool changed = macs != m_pairedMacs;
    m_pairedMacs = std::move(macs);
    storeList(PairedMacsKey, m_pairedMacs);
    if (changed)
        m_pairedMacsChanged.emit();
}

void AppModel::setPendingPairing(std::optional<PairingCode> code) {
    if (code == m_pendingPairing)
        return;
    m_pendingPairing = std::move(code);
    m_pendingPairingChanged.emit();
}

void AppModel::setPendingLink(std::optional<std::string> url) {
    if (url == m_pendingLink)
        return;
    m_pendingLink = std::move(url);
    m_pendingLinkChanged.emit();
}

void AppModel::setPendingMachine(std::optional<std::string> id) {
    if (id == m_pendingMachine)
        return;
    m_pendingMachine = std::move(id);
}

Platform::Result<void> AppModel::setBrowserName(std::string name) {
    bool changed = name != m_browserName;
    m_browserName = std::move(name);
    auto written = m_environment.settings.set(BrowserNameKey, m_browserName);
    if (changed)
        m_browserNameChanged.emit();
    return written;
}

std::vector<Destination> AppModel::destinations() const {
    std::vector<Destination> list;
    list.reserve(1 + m_pairedMacs.size() + m_machines.size());
    if (m_environment.companionInstalled && m_environment.companionInstalled())
        list.push_back(Destination::thisMac());
    for (const auto& mac : m_pairedMacs)
        list.push_back(Destination::paired(mac));
    for (const auto& machine : m_machines)
        list.push_back(Destination::machine(machine));
    return list;
}

void AppModel::open(const std::string& url) {
    if (auto code = PairingCode::fromURL(url)) {
        setPendingPairing(std::move(code).value());
        return;
    }
    Platform::GOwnedString scheme(g_uri_parse_scheme(url.c_str()));
    if (isWebScheme(scheme.get())) {
        setPendingMachine(std::nullopt);
        setPendingLink(url);
        return;
    }
    if (auto link = parseOpenLink(url)) {
        // Observers of the pending link read the machine it names: set that first.
        setPendingMachine(link->machine);
        setPendingLink(link->url);
    }
}

std::optional<OpenLink> AppModel::parseOpenLink(const std::string& url) {
    Platform::GErrorOut error;
    auto uri = Platform::adoptGRef(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED_QUERY, error.out()));
    if (!uri)
        return std::nullopt;
    if (g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), OpenScheme) != 0)
        return std::nullopt;
    const char* host = g_uri_get_host(uri.get());
    if (!host || g_ascii_strcasecmp(host, OpenHost) != 0)
        return std::nullopt;
    const char* query = g_uri_get_query(uri.get());
    if (!query)
        return std::nullopt;
    auto items = queryItems(query);
    auto first = [&](const char* name) -> const std::optional<std::string>* {
        for (const auto& [itemName, value] : items) {
            if (itemName == name)
                return &value;
        }
        return nullptr;
    };
    const auto* page = first(UrlItem);
    if (!page || !*page)
        return std::nullopt;
    Platform::GErrorOut pageError;
    auto pageUri = Platform::adoptGRef(g_uri_parse((*page)->c_str(), G_URI_FLAGS_NONE, pageError.out()));
    if (!pageUri || !isWebScheme(g_uri_get_scheme(pageUri.get())))
        return std::nullopt;
    const char* pageHost = g_uri_get_host(pageUri.get());
    if (!pageHost || !*pageHost)
        return std::nullopt;
    OpenLink link;
    link.url = **page;
    if (const auto* machine = first(MachineItem); machine && *machine && !(*machine)->empty())
        link.machine = **machine;
    return link;
}

void AppModel::writeMachinesFile(const std::vector<Destination>& destinations) const {
    auto entries = Platform::Json::Value::array();
    for (const auto& destination : destinations) {
        entries.push_back(Platform::Json::Value{{"id", destination.id()},
                                                {"kind", kindText(destination.kind())},
                                                {"name", destination.displayName()}});
    }
    // nlohmann keeps object members sorted by key.
    Platform::Json::Value file{{"machines", std::move(entries)}};
    std::string text;
    try {
        text = file.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return;
    }
    (void)Platform::Files::writeAtomically(machinesFile(), text);
}

std::string AppModel::defaultComputerName() {
    std::ifstream info(MachineInfoFile);
    std::string line;
    while (info && std::getline(info, line)) {
        if (!line.starts_with(PrettyHostnameKey))
            continue;
        std::string value = line.substr(std::string_view(PrettyHostnameKey).size());
        Platform::GErrorOut error;
        Platform::GOwnedString unquoted(g_shell_unquote(value.c_str(), error.out()));
        std::string name = Platform::Unicode::trimmed(unquoted ? std::string(unquoted.get()) : value);
        if (!name.empty())
            return name;
    }
    if (const char* host = g_get_host_name(); host && *host)
        return host;
    return FallbackComputerName;
}

} // namespace Fenwix
