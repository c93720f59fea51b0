#pragma once

#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserScript WebKitUserScript;

namespace Trellik {

// What the page's media queries see: the media type "set_media" emulates and
// the colour scheme the host applies, both through one script in the view's
// pages (see PageEmulation.cpp). Each setter takes the client's view, or null
// before one is attached: the emulation then reaches the view on attach().
class PageEmulation {
  public:
    // The media type to emulate; empty for none.
    void setMedia(WebKitWebView* view, std::string media);
    // "dark" or "light"; any other text lets the pages follow the display again.
    void setScheme(WebKitWebView* view, std::string scheme);
    // The view was attached: it gets the emulation set before, if any.
    void attach(WebKitWebView* view);

  private:
    // Installs the script for the emulated media type and scheme.
    void apply(WebKitWebView* view);

    std::string m_media;
    std::string m_scheme;
    std::shared_ptr<WebKitUserScript> m_script;
};

} // namespace Trellik
