#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "FenwixBrowserKit/Downloads/DownloadParts.h"

namespace Fenwix {

// The strip for the download the center names as the banner's: shown while
// that download is in the list, following it to its end, until dismissed or
// removed. Without one it is hidden and takes no room.
class DownloadBanner : public Gtk::Box {
  public:
    explicit DownloadBanner(DownloadCenter& center, Platform::Clock& clock = Platform::Clock::system());

    // The item shown, none while hidden.
    const std::optional<DownloadCenter::Item>& item() const { return m_item; }
    DownloadIcon& icon() { return m_icon; }
    Gtk::Label& nameLabel() { return m_name; }
    DownloadDetail& detail() { return m_detail; }
    DownloadActions& actions() { return m_actions; }
    Gtk::Button& dismissButton() { return m_dismiss; }

  private:
    void sync();

    DownloadViewContext m_context;
    std::optional<DownloadCenter::Item> m_item;
    DownloadIcon m_icon;
    Gtk::Box m_text;
    Gtk::Label m_name;
    DownloadDetail m_detail;
    DownloadActions m_actions;
    Gtk::Button m_dismiss;
};

} // namespace Fenwix
