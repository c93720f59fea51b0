#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Fenwix_Browser/Model/TabWindows.h"
#include "Platform/Task.h"

typedef struct _AdwTabPage AdwTabPage;
typedef struct _AdwTabView AdwTabView;
typedef struct _GIcon GIcon;

namespace Gtk {
class Application;
class Widget;
class Window;
} // namespace Gtk

namespace Fenwix {

// The tab-window layer on libadwaita: a window is a TabWindow, one
// AdwTabPage; its group is a group window, a Gtk::ApplicationWindow with an
// AdwTabBar (shown for one tab too) over an AdwTabView. The tab bar's "+"
// runs the application's "app.new-window-for-tab" action. A group window
// closed by the user closes its pages one by one; a group window left empty
// goes. Main thread only.
class AdwTabWindows final : public TabWindowLayer {
  public:
    // Makes the content of a new window (a floating or managed widget, owned by its page).
    using ContentFactory = std::function<Gtk::Widget*(const WindowKey& key)>;

    static constexpr const char* NewTabAction = "app.new-window-for-tab";

    // The toolbar that a window's content shows in its group window's header
    // bar while it is the selected tab (none: the header bar shows the title).
    using ToolbarOf = std::function<Gtk::Widget*(Gtk::Widget* content)>;

    AdwTabWindows(Gtk::Application* application, ContentFactory makeContent, ToolbarOf toolbarOf = {});
    ~AdwTabWindows() override;
    AdwTabWindows(const AdwTabWindows&) = delete;
    AdwTabWindows& operator=(const AdwTabWindows&) = delete;

    void setEvents(TabWindowEvents* events) override { m_events = events; }
    bool exists(const WindowKey& key) const override { return m_pages.contains(key); }
    bool isVisible(const WindowKey& key) const override;
    bool isActive(const WindowKey& key) const override;
    std::optional<TabKind> tabKind(const WindowKey& key) const override;
    void setTabKind(const WindowKey& key, TabKind kind) override;
    std::optional<GroupID> group(const WindowKey& key) const override;
    bool groupExists(GroupID group) const override { return m_groups.contains(group); }
    std::vector<WindowKey> windowsInGroup(const WindowKey& key) const override;
    void insertAfter(const WindowKey& target, const WindowKey& window) override;
    void moveToNewGroup(const WindowKey& key) override;
    void present(const WindowKey& key) override;
    void close(const WindowKey& key) override;
    void openWindow() override;
    void observeGroup(GroupID group, GroupObserver observer) override;
    void post(std::function<void()> step) override;

    // Makes what every group window's header bar shows at its start (the Mac
    // menu); applies to the open group windows too.
    using HeaderStart = std::function<Gtk::Widget*()>;
    void setHeaderStart(HeaderStart make);

    // What the application and tests look at.
    std::vector<GroupID> groups() const;
    Gtk::Window* groupWindow(GroupID group) const;
    AdwTabView* tabView(GroupID group) const;
    AdwTabPage* page(const WindowKey& key) const;
    std::optional<WindowKey> activeWindow() const;
    // The tab's label and its loading state.
    void setTitle(const WindowKey& key, const std::string& title);
    void setLoading(const WindowKey& key, bool loading);
    // The tab's icon (a GdkTexture is an icon too); none removes it.
    void setIcon(const WindowKey& key, GIcon* icon);
    // The window's content changed its toolbar: its header bar follows when it is selected.
    void toolbarChanged(const WindowKey& key);
    // The toolbar the group window's header bar shows now.
    Gtk::Widget* shownToolbar(GroupID group) const;

    // The person's keys and clicks: each key typed or click made in a group
    // window is told with the window of its selected tab, before any widget
    // handles it.
    using PersonKeys = std::function<void(const WindowKey&)>;
    void setPersonKeys(PersonKeys keys) { m_personKeys = std::move(keys); }
    // Whether the person holds a popover, a menu or a dialog open in a group
    // window; the answer is false once these windows are gone.
    std::function<bool()> holdingProbe() const;
    void holdKeysForNewTab() override;
    // The text typed in the tab's group window since holdKeysForNewTab(),
    // taken once; the window's keys go to their widgets again.
    std::string takeHeldKeys(const WindowKey& key);

    class GroupWindow;

  private:
    struct Page {
        AdwTabPage* page = nullptr;
        GroupID group = 0;
        TabKind kind = TabKind::Normal;
    };

    GroupWindow& newGroup();
    GroupWindow* groupOf(const WindowKey& key) const;
    std::optional<WindowKey> keyOf(AdwTabPage* page) const;
    // The windows of a group window's pages, in tab-bar order.
    std::vector<WindowKey> keysIn(const GroupWindow& group) const;
    // Every page of the group window is a tab of that kind.
    bool allOfKind(const GroupWindow& group, TabKind kind) const;
    void transfer(const WindowKey& key, GroupWindow& to, int position);
    void presentGroup(GroupWindow& group);
    void dropIfEmpty(GroupID group);
    void announceActive(GroupID group);

    // Called by the group windows.
    void pageAttached(GroupWindow& group, AdwTabPage* page);
    void pageDetached(GroupWindow& group, AdwTabPage* page);
    void pageReordered(GroupWindow& group);
    bool closePage(GroupWindow& group, AdwTabPage* page);
    void selectionChanged(GroupWindow& group);
    void activeChanged(GroupWindow& group);
    bool closeRequested(GroupWindow& group);
    AdwTabView* createWindow(GroupWindow& from);
    void keepKindsApart(const WindowKey& key);
    void showToolbar(GroupWindow& group);
    bool personKey(GroupWindow& group, unsigned keyval, unsigned state);
    void personClicked(GroupWindow& group);
    bool holding() const;

    Gtk::Application* m_application;
    ContentFactory m_makeContent;
    ToolbarOf m_toolbarOf;
    HeaderStart m_headerStart;
    PersonKeys m_personKeys;
    TabWindowEvents* m_events = nullptr;
    std::map<WindowKey, Page> m_pages;
    std::map<AdwTabPage*, WindowKey> m_keys;
    std::map<GroupID, std::unique_ptr<GroupWindow>> m_groups;
    GroupID m_nextGroup = 1;
    // The group window last activated or presented: without a window manager
    // (Xvfb) activation may never arrive.
    std::optional<GroupID> m_activeGroup;
    Platform::Lifetime m_lifetime;

    friend class GroupWindow;
};

} // namespace Fenwix
