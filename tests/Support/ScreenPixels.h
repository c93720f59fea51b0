#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

// The X display as a person sees it: the root window's pixels read with
// XGetImage, so windows of other processes (a browser started as a program of
// its own) are seen as they are drawn, and the top-level windows a process
// shows. Opens its own connection to $DISPLAY.
class ScreenPixels {
  public:
    struct Colour {
        uint8_t red = 0;
        uint8_t green = 0;
        uint8_t blue = 0;
        bool operator==(const Colour&) const = default;
    };
    struct TopLevel {
        unsigned long id = 0;
        std::string title;
        int width = 0;
        int height = 0;
    };

    // None without an X display.
    static std::unique_ptr<ScreenPixels> open();
    ~ScreenPixels();
    ScreenPixels(const ScreenPixels&) = delete;
    ScreenPixels& operator=(const ScreenPixels&) = delete;

    // Reads the whole screen now; false when the server refuses.
    bool grab();
    int width() const { return m_width; }
    int height() const { return m_height; }
    // A pixel of the last grab.
    Colour pixel(int x, int y) const;
    // How many pixels of the last grab, sampled every `step` pixels each way, have `colour`.
    size_t count(Colour colour, int step = 4) const;
    // Writes the last grab as a PNG.
    bool savePng(const std::string& path) const;
    // The top-level windows that the process `pid` shows now (mapped), by _NET_WM_PID.
    std::vector<TopLevel> windowsOf(int pid) const;

  private:
    explicit ScreenPixels(void* display);
    void* m_display;
    int m_width = 0;
    int m_height = 0;
    // RGB, three bytes a pixel, row by row.
    std::vector<uint8_t> m_rgb;
};

// Grabs the screen and saves it as `name` in the folder FENWIX_VIEWS_SNAPSHOT
// names, for a person to look at; does nothing when it is unset.
void saveScreenPicture(ScreenPixels& screen, const std::string& name);

// Runs xdotool with `arguments` against the X server of DISPLAY: a person's
// real keys and clicks. False when it fails.
bool xdotool(const std::string& arguments);

} // namespace TestSupport
