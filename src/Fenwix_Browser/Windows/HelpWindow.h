#pragma once

#include <string>

#include "FenwixBrowserKit/Help/HelpView.h"
#include "Fenwix_Browser/Windows/AuxiliaryWindows.h"

namespace Fenwix {

// The "help" window's content: the help view with its own header bar.
class HelpWindowContent : public HelpView, public TitledWindowContent {
  public:
    using HelpView::HelpView;
    const std::string& windowTitle() const override { return m_title; }
    sigc::signal<void()>& signalWindowTitleChanged() override { return m_titleChanged; }

  private:
    std::string m_title = HelpView::Title;
    sigc::signal<void()> m_titleChanged;
};

} // namespace Fenwix
