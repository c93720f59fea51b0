#include "FenwixBrowserDockTile/DockTileSystem.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

namespace FenwixBrowserDockTile {

namespace fs = std::filesystem;

namespace {

constexpr const char* PortalName = "org.freedesktop.portal.Desktop";
constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* PortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* AppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* ColorSchemeKey = "color-scheme";
constexpr const char* InterfaceSchema = "org.gnome.desktop.interface";

// The browser's own bound on its settings file: a larger one is damaged.
constexpr uintmax_t MaxFileSize = 64 * 1024 * 1024;
// Signals that come in a burst are drawn once, at most this often.
constexpr guint CoalescePeriodMs = 200;

// The whole of a regular file within the bound, read without waiting: a
// FIFO, a device or a folder of that name counts as damaged, as does a file
// that is or grows too large.
std::optional<std::string> readBounded(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> contents;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && uintmax_t(status.st_size) <= MaxFileSize) {
        contents.emplace();
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || contents->size() + size_t(n) > MaxFileSize) {
                contents.reset();
                break;
            }
            if (n == 0)
                break;
            contents->append(buffer, size_t(n));
        }
    }
    ::close(fd);
    return contents;
}

std::optional<nlohmann::json> readJson(const fs::path& file) {
    auto text = readBounded(file);
    if (!text)
        return std::nullopt;
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

std::optional<std::string> textMember(const fs::path& file, const char* key) {
    auto json = readJson(file);
    if (!json)
        return std::nullopt;
    auto found = json->find(key);
    if (found == json->end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

GSettings* interfaceSettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, InterfaceSchema, TRUE);
    if (!schema)
        return nullptr;
    const bool has = g_settings_schema_has_key(schema, ColorSchemeKey);
    g_settings_schema_unref(schema);
    return has ? g_settings_new(InterfaceSchema) : nullptr;
}

} // namespace

fs::path resourcesBeside(const fs::path& program) {
    const fs::path folder = program.parent_path();
    for (const fs::path& candidate :
         {folder / ".." / "share" / "fenwix-browser", folder / ".." / ".." / "resources"}) {
        std::error_code error;
        if (fs::exists(candidate / "build-info.json", error) || fs::exists(candidate / "AppIcons", error))
            return fs::weakly_canonical(candidate, error);
    }
    return folder;
}

struct SessionNotifications::Observer {
    std::function<void()> handler;
    std::vector<guint> subscriptions;
    GSettings* settings = nullptr;
    gulong settingsHandler = 0;
    // The timeout that runs the handler for the signals of one burst.
    guint pending = 0;
};

SessionNotifications::SessionNotifications(GDBusConnection* bus) : m_bus(bus) {
    if (m_bus)
        g_object_ref(m_bus);
}

SessionNotifications::~SessionNotifications() {
    while (!m_observers.empty())
        remove(m_observers.begin()->first);
    if (m_bus)
        g_object_unref(m_bus);
}

namespace {

using Observer = SessionNotifications::Observer;

// The first signal of a burst starts the period; those that follow within
// it are answered by the same one run of the handler, which reads the state
// afresh, so nothing is lost and a flood costs a few redraws a second.
void coalesce(Observer* observer) {
    if (observer->pending)
        return;
    observer->pending = g_timeout_add(
        CoalescePeriodMs,
        [](gpointer data) -> gboolean {
            auto* observer = static_cast<Observer*>(data);
            observer->pending = 0;
            // A copy: the handler may remove this very observer.
            auto handler = observer->handler;
            handler();
            return G_SOURCE_REMOVE;
        },
        observer);
}

void signalled(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) {
    coalesce(static_cast<Observer*>(data));
}

} // namespace

ObserverToken SessionNotifications::observeIconChanged(const std::string& name,
                                                       std::function<void()> handler) {
    auto observer = std::make_unique<Observer>();
    observer->handler = std::move(handler);
    // "<application id>.appIconChanged": the signal of that interface, sent
    // by the application itself, the owner of the bus name <application id>,
    // at its object path. GDBus checks the sender against the name's current
    // owner, so another program can neither broadcast nor send it directly.
    const auto dot = name.rfind('.');
    if (m_bus && dot != std::string::npos) {
        const std::string id = name.substr(0, dot);
        const std::string member = name.substr(dot + 1);
        std::string path = "/" + id;
        std::replace(path.begin(), path.end(), '.', '/');
        if (g_dbus_is_name(id.c_str()) && !g_dbus_is_unique_name(id.c_str()) &&
            g_dbus_is_interface_name(id.c_str()) && g_variant_is_object_path(path.c_str()))
            observer->subscriptions.push_back(g_dbus_connection_signal_subscribe(
                m_bus, id.c_str(), id.c_str(), member.c_str(), path.c_str(), nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, signalled, observer.get(), nullptr));
    }
    const ObserverToken token = m_next++;
    m_observers.emplace(token, std::move(observer));
    return token;
}

ObserverToken SessionNotifications::observeAppearance(std::function<void()> handler) {
    auto observer = std::make_unique<Observer>();
    observer->handler = std::move(handler);
    // Only the desktop portal's own announcements.
    if (m_bus)
        observer->subscriptions.push_back(g_dbus_connection_signal_subscribe(
            m_bus, PortalName, PortalSettings, "SettingChanged", PortalPath, AppearanceNamespace,
            G_DBUS_SIGNAL_FLAGS_NONE, signalled, observer.get(), nullptr));
    if ((observer->settings = interfaceSettings()))
        observer->settingsHandler = g_signal_connect(observer->settings, "changed::color-scheme",
                                                     G_CALLBACK(+[](GSettings*, const char*, gpointer data) {
                                                         coalesce(static_cast<Observer*>(data));
                                                     }),
                                                     observer.get());
    const ObserverToken token = m_next++;
    m_observers.emplace(token, std::move(observer));
    return token;
}

void SessionNotifications::remove(ObserverToken token) {
    auto found = m_observers.find(token);
    if (found == m_observers.end())
        return;
    Observer& observer = *found->second;
    if (observer.pending)
        g_source_remove(observer.pending);
    for (guint id : observer.subscriptions)
        g_dbus_connection_signal_unsubscribe(m_bus, id);
    if (observer.settings) {
        g_signal_handler_disconnect(observer.settings, observer.settingsHandler);
        g_object_unref(observer.settings);
    }
    m_observers.erase(found);
}

SystemEnvironment::SystemEnvironment(GDBusConnection* bus, fs::path resources, fs::path settingsFile)
    : m_bus(bus), m_resources(std::move(resources)), m_settingsFile(std::move(settingsFile)) {}

std::optional<std::string> SystemEnvironment::applicationId() {
    auto id = textMember(m_resources / "build-info.json", "applicationId");
    if (id && id->empty())
        return std::nullopt;
    return id;
}

std::optional<std::string> SystemEnvironment::appIconPreference() {
    return textMember(m_settingsFile, "appIcon");
}

bool SystemEnvironment::isDark() {
    // The desktop portal first (1 is "prefer dark"), else GNOME's own setting.
    if (m_bus) {
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, PortalName, PortalPath, PortalSettings, "Read",
            g_variant_new("(ss)", AppearanceNamespace, ColorSchemeKey), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
        if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // Older portals answer a variant inside the variant.
            while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
                GVariant* inner = g_variant_get_variant(value);
                g_variant_unref(value);
                value = inner;
            }
            const bool dark = value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) &&
                              g_variant_get_uint32(value) == 1;
            if (value)
                g_variant_unref(value);
            g_variant_unref(reply);
            return dark;
        }
    }
    if (GSettings* settings = interfaceSettings()) {
        gchar* scheme = g_settings_get_string(settings, ColorSchemeKey);
        const bool dark = g_strcmp0(scheme, "prefer-dark") == 0;
        g_free(scheme);
        g_object_unref(settings);
        return dark;
    }
    return false;
}

bool SystemEnvironment::loads(const fs::path& file) {
    GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!image)
        return false;
    g_object_unref(image);
    return true;
}

IconThemeTile::IconThemeTile(std::string applicationId, fs::path iconsHome)
    : m_applicationId(std::move(applicationId)), m_theme(std::move(iconsHome) / "hicolor") {
    // What a drawing cut short (the helper killed midway) left behind.
    std::error_code error;
    for (int size : Sizes)
        fs::remove(partial(size), error);
}

fs::path IconThemeTile::partial(int size) const {
    return file(size).string() + ".partial";
}

fs::path IconThemeTile::file(int size) const {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    return m_theme / folder / "apps" / (m_applicationId + ".png");
}

bool IconThemeTile::hasContent() {
    std::error_code error;
    for (int size : Sizes) {
        if (fs::exists(file(size), error))
            return true;
    }
    return false;
}

void IconThemeTile::setContent(const std::optional<fs::path>& image) {
    std::error_code error;
    if (!image) {
        for (int size : Sizes)
            fs::remove(file(size), error);
        refreshCache();
        return;
    }
    GdkPixbuf* source = gdk_pixbuf_new_from_file(image->c_str(), nullptr);
    if (!source)
        return;
    const int width = gdk_pixbuf_get_width(source);
    const int height = gdk_pixbuf_get_height(source);
    for (int size : Sizes) {
        // Scaled proportionally into the square, centred on a clear canvas.
        const double scale = std::min(double(size) / width, double(size) / height);
        const int w = std::max(1, int(width * scale + 0.5));
        const int h = std::max(1, int(height * scale + 0.5));
        GdkPixbuf* canvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
        gdk_pixbuf_fill(canvas, 0);
        gdk_pixbuf_composite(source, canvas, (size - w) / 2, (size - h) / 2, w, h, (size - w) / 2.0,
                             (size - h) / 2.0, scale, scale, GDK_INTERP_BILINEAR, 255);
        const fs::path target = file(size);
        fs::create_directories(target.parent_path(), error);
        // Written whole, then moved into place: a reader never sees half a file.
        const fs::path drawn = partial(size);
        if (gdk_pixbuf_save(canvas, drawn.c_str(), "png", nullptr, nullptr))
            fs::rename(drawn, target, error);
        else
            fs::remove(drawn, error);
        g_object_unref(canvas);
    }
    g_object_unref(source);
    refreshCache();
}

void IconThemeTile::refreshCache() {
    std::error_code error;
    if (!fs::exists(m_theme, error))
        return;
    // GTK notices a theme folder whose time changed; a stale cache file would hide the change.
    fs::last_write_time(m_theme, fs::file_time_type::clock::now(), error);
    if (!fs::exists(m_theme / "icon-theme.cache", error))
        return;
    for (const char* tool : {"gtk4-update-icon-cache", "gtk-update-icon-cache"}) {
        gchar* path = g_find_program_in_path(tool);
        if (!path)
            continue;
        const gchar* argv[] = {path, "-q", "-t", "-f", m_theme.c_str(), nullptr};
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
        g_free(path);
        return;
    }
    fs::remove(m_theme / "icon-theme.cache", error);
}

} // namespace FenwixBrowserDockTile
