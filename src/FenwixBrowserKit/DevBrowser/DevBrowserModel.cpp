#include "FenwixBrowserKit/DevBrowser/DevBrowserModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Platform/Settings.h"
#include "Platform/WebURL.h"
#include "TrellikProtocol/DevicePreset.h"

namespace Fenwix {
namespace {

constexpr const char* TitleSeparator = " · ";
constexpr const char* DevBrowserName = "Dev Browser";

} // namespace

// ---- Agent status -------------------------------------------------------

std::string agentStatusText(const AgentStatus& status) {
    const std::string name = status.agentName();
    switch (status.state) {
    case Trellik::AgentState::Done:
        return name + " finished";
    case Trellik::AgentState::Idle:
        return name + " is idle";
    case Trellik::AgentState::Waiting:
        // Presence decides: an empty note still gets the separator.
        if (status.note)
            return name + " needs your input" + TitleSeparator + *status.note;
        return name + " needs your input";
    case Trellik::AgentState::Working:
        if (auto phrase = PageActivity::activityPhrase(status))
            return name + " is working" + TitleSeparator + *phrase;
        return name + " is working";
    }
    return name;
}

bool isActive(const AgentStatus& status) {
    return status.state == Trellik::AgentState::Working || status.state == Trellik::AgentState::Waiting;
}

std::optional<Tint> agentTint(std::string_view kind) {
    if (kind == "claude")
        return Tint{0.85, 0.47, 0.34};
    if (kind == "codex")
        return Tint{0.23, 0.51, 0.96};
    return std::nullopt;
}

std::optional<Tint> statusTint(const std::optional<AgentStatus>& status) {
    if (!status || !status->agent)
        return std::nullopt;
    return agentTint(status->agent->kind);
}

AgentMark agentMark(const std::optional<AgentStatus>& status, bool connected, bool paused) {
    if (paused)
        return {AgentMark::Kind::Paused, "pause.circle.fill"};
    if (!status || status->state == Trellik::AgentState::Idle)
        return {AgentMark::Kind::Dot, "circle.fill", connected};
    switch (status->state) {
    case Trellik::AgentState::Working:
        return {AgentMark::Kind::Spinner, "", false, statusTint(status)};
    case Trellik::AgentState::Done:
        return {AgentMark::Kind::Done, "checkmark.circle.fill", false, statusTint(status)};
    default:
        return {AgentMark::Kind::Waiting, "exclamationmark.bubble.fill", false, statusTint(status), true};
    }
}

BorderShow borderShow(const std::optional<AgentStatus>& status) {
    if (!status || !isActive(*status))
        return BorderShow::None;
    return status->state == Trellik::AgentState::Working ? BorderShow::BorderAndBar : BorderShow::Border;
}

namespace Sweep {

double phase(double t, double duration) {
    return (1 - std::cos(t / duration * std::numbers::pi)) * 0.5;
}

double segmentWidth(double width) {
    return std::max(40.0, 0.28 * width);
}

double segmentOffset(double width, double phase) {
    return (width - segmentWidth(width)) * phase;
}

} // namespace Sweep

// ---- Agents menu and review banner --------------------------------------

std::string agentStatusLine(bool paused, const std::optional<AgentStatus>& status, bool connected) {
    if (paused)
        return "Agents are paused";
    if (!status)
        return connected ? "Agents can drive this browser" : "Agents can't reach this browser";
    return agentStatusText(*status);
}

std::string menuLabel(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

AgentMenuContent agentMenuContent(bool paused, const std::optional<AgentStatus>& status, bool connected) {
    AgentMenuContent content;
    content.paused = paused;
    content.statusLine = agentStatusLine(paused, status, connected);
    content.statusItemLabel = menuLabel(content.statusLine);
    if (!paused && status && status->note && !status->note->empty()) {
        content.note = *status->note;
        content.noteItemLabel = menuLabel(*status->note);
    }
    return content;
}

std::string reviewAddressLine(const std::string& url) {
    auto parsed = Platform::WebURL::parse(url);
    if (parsed && !parsed->host.empty())
        return parsed->host;
    return url;
}

// ---- DevTools dock and window -------------------------------------------

const std::vector<DevToolsDockEntry>& devToolsDocks() {
    static const std::vector<DevToolsDockEntry> entries{
        {DevToolsDock::Bottom, "bottom", "Dock to Bottom", "rectangle.bottomhalf.inset.filled"},
        {DevToolsDock::Left, "left", "Dock to Left", "rectangle.lefthalf.inset.filled"},
        {DevToolsDock::Right, "right", "Dock to Right", "rectangle.righthalf.inset.filled"},
        {DevToolsDock::Window, "window", "Separate Window", "macwindow.on.rectangle"},
    };
    return entries;
}

const DevToolsDockEntry& dockEntry(DevToolsDock dock) {
    for (const auto& entry : devToolsDocks()) {
        if (entry.dock == dock)
            return entry;
    }
    return devToolsDocks().front();
}

DevToolsDock dockFromRaw(const std::optional<std::string>& raw) {
    if (raw) {
        for (const auto& entry : devToolsDocks()) {
            if (*raw == entry.rawValue)
                return entry.dock;
        }
    }
    return DevToolsDock::Bottom;
}

DevToolsDock readDock(const Platform::Settings& settings) {
    return dockFromRaw(settings.get<std::string>(DevToolsDockKey));
}

void writeDock(Platform::Settings& settings, DevToolsDock dock) {
    if (readDock(settings) == dock && settings.get<std::string>(DevToolsDockKey))
        return;
    (void)settings.set(DevToolsDockKey, std::string(dockEntry(dock).rawValue));
}

std::string devToolsWindowTitle(const std::string& title, const std::optional<std::string>& url) {
    const std::string prefix = "DevTools — ";
    if (!title.empty())
        return prefix + title;
    if (!url)
        return prefix + DevBrowserName;
    auto parsed = Platform::WebURL::parse(*url);
    if (!parsed || parsed->host.empty())
        return prefix + DevBrowserName;
    return prefix + parsed->host;
}

WindowSize devToolsWindowSize(const std::optional<WindowSize>& saved) {
    if (!saved || saved->width < 600 || saved->height < 400)
        return DevToolsWindowDefault;
    return *saved;
}

std::optional<WindowSize> readDevToolsWindowSize(const Platform::Settings& settings) {
    auto values = settings.get<std::vector<int64_t>>(DevToolsWindowSizeKey);
    if (!values || values->size() != 2)
        return std::nullopt;
    auto clampSide = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 100000)); };
    return WindowSize{clampSide((*values)[0]), clampSide((*values)[1])};
}

void writeDevToolsWindowSize(Platform::Settings& settings, WindowSize size) {
    if (readDevToolsWindowSize(settings) == size)
        return;
    (void)settings.set(DevToolsWindowSizeKey, std::vector<int64_t>{size.width, size.height});
}

bool wantsDevToolsWindow(bool devToolsVisible, DevToolsDock dock, bool hasDevTools, bool onScreen) {
    return onScreen && hasDevTools && devToolsVisible && dock == DevToolsDock::Window;
}

// ---- Page area layout ---------------------------------------------------

PageLayout pageLayout(bool devToolsVisible, bool fenwixPaneVisible, DevToolsDock dock, bool hasDevTools,
                      bool hasServerPane) {
    PageLayout layout;
    layout.devTools = devToolsVisible && hasDevTools && dock != DevToolsDock::Window;
    layout.serverPane = fenwixPaneVisible && hasServerPane;
    if (!layout.devTools && !layout.serverPane)
        return layout;
    switch (dock) {
    case DevToolsDock::Left:
    case DevToolsDock::Right:
        layout.split = PageLayout::Split::SideBySide;
        layout.toolsFirst = dock == DevToolsDock::Left;
        layout.pageMinimum = 240;
        layout.toolsMinimum = 260;
        layout.toolsIdeal = 420;
        break;
    case DevToolsDock::Bottom:
    case DevToolsDock::Window:
        layout.split = PageLayout::Split::Stacked;
        layout.pageMinimum = 160;
        layout.toolsMinimum = 160;
        layout.toolsIdeal = 300;
        break;
    }
    return layout;
}

ToolsWidths toolsWidths(int width, int devToolsMinimum) {
    const int devToolsLeast = std::max(devToolsMinimum, ToolsWidths::DevToolsMinimum);
    int extra = std::max(0, width - devToolsLeast - ToolsWidths::PaneMinimum);
    int pane = ToolsWidths::PaneMinimum;
    const int towardIdeal = std::min(extra, ToolsWidths::PaneIdeal - ToolsWidths::PaneMinimum);
    pane += towardIdeal;
    extra -= towardIdeal;
    pane = std::min(ToolsWidths::PaneMaximum, pane + extra / 2);
    return {std::max(devToolsLeast, width - pane), pane};
}

// ---- Home action --------------------------------------------------------

DashboardChoice dashboardChoice(const std::optional<FenwixInfo>& info, bool thisComputer,
                                bool companionInstalled) {
    if (info && info->controlPlane) {
        // The address comes from the companion, maybe from another machine:
        // only a web address is loaded into the page.
        auto parsed = Platform::WebURL::parse(*info->controlPlane);
        if (parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->host.empty())
            return {DashboardChoice::Kind::Load, parsed->href};
    }
    if (thisComputer && companionInstalled)
        return {DashboardChoice::Kind::OpenCompanion, ""};
    return {};
}

// ---- Developer controls -------------------------------------------------

const std::vector<ControlPartEntry>& controlParts() {
    static const std::vector<ControlPartEntry> parts{
        {ControlPart::Agents, "agents", "Agents", "sparkles"},
        {ControlPart::Sites, "sites", "Sites", "network"},
        {ControlPart::Device, "device", "Device", "laptopcomputer"},
        {ControlPart::Appearance, "appearance", "Appearance", "circle.lefthalf.filled"},
        {ControlPart::Search, "search", "Search & Sharing", "magnifyingglass"},
        {ControlPart::Server, "server", "Server", "server.rack"},
        {ControlPart::DevTools, "devTools", "DevTools", "wrench.and.screwdriver"},
    };
    return parts;
}

std::string deviceLabel(const std::string& device) {
    if (auto preset = Trellik::DevicePreset::named(device))
        return preset->name;
    return "Desktop";
}

std::string deviceSymbol(const std::string& device) {
    if (device.starts_with("iphone"))
        return "iphone";
    if (device.starts_with("ipad"))
        return "ipad";
    if (device == "laptop")
        return "laptopcomputer";
    return "desktopcomputer";
}

std::string deviceHelp(const std::string& device) {
    return "Device: viewport size and user agent (" + deviceLabel(device) + ")";
}

const std::vector<SchemeEntry>& colorSchemes() {
    static const std::vector<SchemeEntry> entries{{"System", ""}, {"Light", "light"}, {"Dark", "dark"}};
    return entries;
}

std::string schemeSymbol(const std::string& scheme) {
    if (scheme == "dark")
        return "moon.fill";
    if (scheme == "light")
        return "sun.max.fill";
    return "circle.lefthalf.filled";
}

std::string devToolsHelp(bool visible) {
    return visible ? "Hide DevTools" : "Show DevTools: elements, styles, console, sources, network, storage";
}

// ---- Device frame -------------------------------------------------------

PageTools::PageSize dragSize(const PageTools::PageSize& start, double dx, double dy, ResizeHandle handle) {
    return {handle.horizontal ? start.width + 2 * dx : start.width,
            handle.vertical ? start.height + 2 * dy : start.height};
}

std::string sizeCaption(const PageTools::PageSize& size) {
    auto whole = [](double v) { return std::to_string(static_cast<long long>(std::trunc(v))); };
    return whole(size.width) + " × " + whole(size.height);
}

const char* handleCursor(ResizeHandle handle) {
    if (handle.horizontal && handle.vertical)
        return "crosshair";
    return handle.horizontal ? "ew-resize" : "ns-resize";
}

// ---- Dialog presenter ---------------------------------------------------

bool DialogPresenterState::follow(const std::optional<PageDialog>& dialog) {
    const bool same = (m_shown && dialog && m_shown->id == dialog->id) || (!m_shown && !dialog);
    if (same)
        return false;
    // A dialog replaced while shown is answered before the next one shows.
    if (m_shown && !m_answered)
        answer(DialogAnswer::Cancel{});
    m_shown = dialog;
    m_answered = false;
    password.clear();
    if (!dialog)
        return true;
    if (const auto* prompt = std::get_if<DialogKind::Prompt>(&dialog->kind))
        text = prompt->defaultText;
    if (std::holds_alternative<DialogKind::Login>(dialog->kind)) {
        auto it = m_users.find(dialog->host);
        user = it == m_users.end() ? std::string() : it->second;
    }
    return true;
}

std::vector<DialogPresenterState::Button> DialogPresenterState::buttons() const {
    if (!m_shown)
        return {};
    return std::visit(
        [this](const auto& kind) -> std::vector<Button> {
            using K = std::decay_t<decltype(kind)>;
            const Button cancel{"Cancel", DialogAnswer::Cancel{}, true};
            if constexpr (std::is_same_v<K, DialogKind::Alert>)
                return {{"OK", DialogAnswer::Ok{}, false}};
            else if constexpr (std::is_same_v<K, DialogKind::Confirm>)
                return {cancel, {"OK", DialogAnswer::Ok{}, false}};
            else if constexpr (std::is_same_v<K, DialogKind::Prompt>)
                return {cancel, {"OK", DialogAnswer::Ok{text}, false}};
            else
                return {cancel, {"Log In", DialogAnswer::Login{user, password}, false}};
        },
        m_shown->kind);
}

std::string DialogPresenterState::heading() const {
    return m_shown ? m_shown->title() : std::string();
}

std::string DialogPresenterState::body() const {
    if (!m_shown)
        return {};
    if (const auto* login = std::get_if<DialogKind::Login>(&m_shown->kind); login && login->failed)
        return RejectedLoginPrefix + m_shown->message;
    return m_shown->message;
}

void DialogPresenterState::press(size_t index) {
    auto all = buttons();
    if (index >= all.size())
        return;
    if (std::holds_alternative<DialogKind::Login>(m_shown->kind) &&
        std::holds_alternative<DialogAnswer::Login>(all[index].answer))
        m_users[m_shown->host] = user;
    answer(all[index].answer);
}

void DialogPresenterState::dismiss() {
    if (m_shown)
        answer(DialogAnswer::Cancel{});
}

void DialogPresenterState::answer(const PageDialog::Answer& reply) {
    if (!m_shown || m_answered)
        return;
    m_answered = true;
    // Whatever the answer, the password leaves the field with it.
    password.clear();
    // The answer may replace the page's dialog at once, which replaces m_shown.
    auto deliver = m_shown->answer;
    if (deliver)
        deliver(reply);
}

} // namespace Fenwix
