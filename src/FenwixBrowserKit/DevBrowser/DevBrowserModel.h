#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "FenwixBrowserKit/Page/PageActivity.h"
#include "FenwixBrowserKit/Page/PageDialog.h"
#include "FenwixBrowserKit/Page/PageTools.h"

namespace Platform {
class Settings;
}

// The decisions of the dev browser view and the small views around its page,
// kept apart from the widgets so that each can be checked without a display:
// the agent texts, tints and marks, the sweeping bar's arithmetic, the page
// area's layout, the DevTools window's rules, the developer controls' labels,
// the device frame's drag and the dialog presenter's state.
namespace Fenwix {

// ---- Agent status -------------------------------------------------------

// "Claude is working · Clicking", "An agent needs your input", …
std::string agentStatusText(const AgentStatus& status);
// Working or waiting: the states that draw the page border.
bool isActive(const AgentStatus& status);

struct Tint {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const Tint&) const = default;
};
// The colour of an agent kind (exact text); none: the accent colour is used.
std::optional<Tint> agentTint(std::string_view kind);
// The tint of a status's agent, none without an agent or for a kind without one.
std::optional<Tint> statusTint(const std::optional<AgentStatus>& status);

// What the 16 × 16 state mark shows.
struct AgentMark {
    enum class Kind { Paused, Dot, Spinner, Done, Waiting };
    Kind kind = Kind::Dot;
    // The symbol drawn (empty for the spinner).
    std::string symbol;
    // Dot only: green while connected, else the dimmed colour.
    bool green = false;
    // Spinner, done and waiting: the agent's tint (none: the accent colour).
    std::optional<Tint> tint;
    // Waiting only: the continuous pulse.
    bool pulse = false;
    bool operator==(const AgentMark&) const = default;
};
// Paused wins over everything; an idle status looks like no status.
AgentMark agentMark(const std::optional<AgentStatus>& status, bool connected, bool paused);

// What the border over a page shows.
enum class BorderShow { None, Border, BorderAndBar };
BorderShow borderShow(const std::optional<AgentStatus>& status);

// The sweeping bar: its position is a function of the wall clock alone, so
// every bar with the same duration is in the same phase.
namespace Sweep {
// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the bars' zero.
constexpr double ReferenceOffset = 978307200;
constexpr double Duration = 1.1;
constexpr double Height = 3;
// The bar's time for a Unix time in seconds.
inline double referenceTime(double unixSeconds) {
    return unixSeconds - ReferenceOffset;
}
// 0 at the leading end, 1 at the trailing end, easing at both.
double phase(double t, double duration);
// The segment's width on a bar `width` wide: at least 40, else 28 %.
double segmentWidth(double width);
// How far the segment is moved from the bar's start.
double segmentOffset(double width, double phase);
} // namespace Sweep

// ---- Agents menu and review banner --------------------------------------

// "Agents are paused", "Agents can drive this browser", … or the status text.
std::string agentStatusLine(bool paused, const std::optional<AgentStatus>& status, bool connected);

// A label for a menu item built from data: every "_" doubled, since a single
// one would mark the next letter as the mnemonic and vanish.
std::string menuLabel(std::string_view text);

struct AgentMenuContent {
    std::string statusLine;
    // The agent's note as a second line; none while paused, without a status or with an empty note.
    std::optional<std::string> note;
    // The menu model's labels of the two lines (underscores doubled).
    std::string statusItemLabel;
    std::optional<std::string> noteItemLabel;
    bool paused = false;
    bool operator==(const AgentMenuContent&) const = default;
};
AgentMenuContent agentMenuContent(bool paused, const std::optional<AgentStatus>& status, bool connected);

// The review banner's third line: the host of the address, else the whole address.
std::string reviewAddressLine(const std::string& url);

// ---- DevTools dock and window -------------------------------------------

enum class DevToolsDock { Bottom, Left, Right, Window };

struct DevToolsDockEntry {
    DevToolsDock dock;
    const char* rawValue;
    const char* title;
    const char* systemImage;
};
// Every position in menu order.
const std::vector<DevToolsDockEntry>& devToolsDocks();
const DevToolsDockEntry& dockEntry(DevToolsDock dock);
// The setting shared by every window: one key, one default.
constexpr const char* DevToolsDockKey = "devToolsDock";
// No value, or one that names no position, reads as bottom.
DevToolsDock dockFromRaw(const std::optional<std::string>& raw);
DevToolsDock readDock(const Platform::Settings& settings);
void writeDock(Platform::Settings& settings, DevToolsDock dock);

// "DevTools — " and the page's title, else its host, else "Dev Browser"; set once.
std::string devToolsWindowTitle(const std::string& title, const std::optional<std::string>& url);

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};
constexpr WindowSize DevToolsWindowDefault{1000, 640};
constexpr WindowSize DevToolsWindowMinimum{480, 300};
// The setting every DevTools window keeps its size under.
constexpr const char* DevToolsWindowSizeKey = "FenwixBrowserDevTools";
// A saved size narrower than 600 or lower than 400 (or none) gives the default.
WindowSize devToolsWindowSize(const std::optional<WindowSize>& saved);
std::optional<WindowSize> readDevToolsWindowSize(const Platform::Settings& settings);
void writeDevToolsWindowSize(Platform::Settings& settings, WindowSize size);

// Whether the page's separate DevTools window should be open.
bool wantsDevToolsWindow(bool devToolsVisible, DevToolsDock dock, bool hasDevTools, bool onScreen);

// ---- Page area layout ---------------------------------------------------

struct PageLayout {
    enum class Split { None, SideBySide, Stacked };
    Split split = Split::None;
    // The tools pane comes first (left of the page).
    bool toolsFirst = false;
    // What the tools pane holds.
    bool devTools = false;
    bool serverPane = false;
    // Size requests: the page's minimum and the pane's minimum along the split,
    // and the pane's size at first.
    int pageMinimum = 0;
    int toolsMinimum = 0;
    int toolsIdeal = 0;
    bool operator==(const PageLayout&) const = default;
};
// `hasDevTools` and `hasServerPane`: whether the provider gives those views;
// a view it does not give counts as hidden.
PageLayout pageLayout(bool devToolsVisible, bool fenwixPaneVisible, DevToolsDock dock, bool hasDevTools,
                      bool hasServerPane);

// The docked DevTools and the server pane side by side in the tools pane.
struct ToolsWidths {
    static constexpr int DevToolsMinimum = 240;
    static constexpr int PaneMinimum = 220;
    static constexpr int PaneIdeal = 340;
    static constexpr int PaneMaximum = 560;
    int devTools = 0;
    int pane = 0;
    bool operator==(const ToolsWidths&) const = default;
};
// How `width` is shared: each view gets at least its minimum (DevTools'
// being `devToolsMinimum`, never less than its own 240); room beyond that
// brings the pane to its ideal width first, and what is left is shared
// equally until the pane reaches its maximum; the rest goes to DevTools.
ToolsWidths toolsWidths(int width, int devToolsMinimum = ToolsWidths::DevToolsMinimum);

// ---- Home action --------------------------------------------------------

struct DashboardChoice {
    enum class Kind { None, Load, OpenCompanion };
    Kind kind = Kind::None;
    // Load: the dashboard address.
    std::string url;
    bool operator==(const DashboardChoice&) const = default;
};
// The dashboard address when the companion reports an http or https one;
// else, on this computer with the companion installed, the companion; else nothing.
DashboardChoice dashboardChoice(const std::optional<FenwixInfo>& info, bool thisComputer,
                                bool companionInstalled);

// ---- Developer controls -------------------------------------------------

enum class ControlPart { Agents, Sites, Device, Appearance, Search, Server, DevTools };
struct ControlPartEntry {
    ControlPart part;
    const char* id;
    const char* title;
    // Its symbol where its face shows none of its own (the overflow menu's row).
    const char* symbol;
};
const std::vector<ControlPartEntry>& controlParts();

// The device menu's label ("Desktop" for a device no preset has), its symbol and its help.
std::string deviceLabel(const std::string& device);
std::string deviceSymbol(const std::string& device);
std::string deviceHelp(const std::string& device);

struct SchemeEntry {
    const char* title;
    const char* value;
};
// "System", "Light", "Dark" with their values.
const std::vector<SchemeEntry>& colorSchemes();
std::string schemeSymbol(const std::string& scheme);

// The DevTools control's help without its shortcut.
std::string devToolsHelp(bool visible);

// ---- Device frame -------------------------------------------------------

struct ResizeHandle {
    bool horizontal = false;
    bool vertical = false;
};
// The size a drag asks for: from the size at its start and its whole
// translation, twice the translation along each axis the handle changes
// (the card stays centred, so the edge follows the pointer).
PageTools::PageSize dragSize(const PageTools::PageSize& start, double dx, double dy, ResizeHandle handle);
// The caption under the card: "390 × 844", fractions dropped.
std::string sizeCaption(const PageTools::PageSize& size);
// The cursor name of a handle.
const char* handleCursor(ResizeHandle handle);

// ---- Dialog presenter ---------------------------------------------------

// The state of the window's dialog: the fields of the pending dialog, the name
// typed for each host, and the promise that each dialog is answered once,
// whatever comes first (a button, Escape, closing, a replacing dialog).
class DialogPresenterState {
  public:
    struct Button {
        std::string label;
        PageDialog::Answer answer;
        bool cancel = false;
    };

    // The page's pending dialog changed: the shown one (if another) is
    // answered "cancel" unless already answered; the fields are reset for the new one.
    // Gives true when the dialog to show changed.
    bool follow(const std::optional<PageDialog>& dialog);
    const std::optional<PageDialog>& shown() const { return m_shown; }

    std::string text;
    std::string user;
    std::string password;

    // The shown dialog's buttons, in order (labels and what each answers).
    std::vector<Button> buttons() const;
    // The heading and the body, both plain text.
    std::string heading() const;
    std::string body() const;

    // Answers the shown dialog with its button `index` (the fields' current
    // values for a prompt or login). Once per dialog; later calls do nothing.
    void press(size_t index);
    // The window went away without a button: "cancel", once.
    void dismiss();
    bool answered() const { return m_answered; }

  private:
    void answer(const PageDialog::Answer& answer);

    std::optional<PageDialog> m_shown;
    bool m_answered = false;
    // The name typed last for each host, offered again to that host alone.
    std::map<std::string, std::string> m_users;
};

// The body of a rejected login's dialog begins with this.
constexpr const char* RejectedLoginPrefix = "That name and password weren't accepted. ";

} // namespace Fenwix
