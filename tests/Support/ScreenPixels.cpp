#include "Support/ScreenPixels.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

// Last: Xlib's macros (None, Bool, Status) would rename what the headers above declare.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on

namespace TestSupport {

namespace {

Display* display(void* d) {
    return static_cast<Display*>(d);
}

// The channel of `pixel` under `mask`, scaled to 0…255.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    unsigned long value = (pixel & mask) >> shift;
    unsigned long max = mask >> shift;
    return uint8_t(value * 255 / max);
}

std::string textProperty(Display* d, Window window, const char* name, const char* type) {
    Atom property = XInternAtom(d, name, False);
    Atom wanted = XInternAtom(d, type, False);
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(d, window, property, 0, 4096, False, wanted, &actualType, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (actualType == wanted && format == 8)
            text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return text;
}

long cardinalProperty(Display* d, Window window, const char* name) {
    Atom property = XInternAtom(d, name, False);
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(d, window, property, 0, 1, False, XA_CARDINAL, &actualType, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (actualType == XA_CARDINAL && format == 32 && count == 1)
            value = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return value;
}

} // namespace

std::unique_ptr<ScreenPixels> ScreenPixels::open() {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return nullptr;
    return std::unique_ptr<ScreenPixels>(new ScreenPixels(d));
}

ScreenPixels::ScreenPixels(void* d) : m_display(d) {}

ScreenPixels::~ScreenPixels() {
    XCloseDisplay(display(m_display));
}

bool ScreenPixels::grab() {
    Display* d = display(m_display);
    Window root = DefaultRootWindow(d);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, root, &attributes))
        return false;
    XImage* image =
        XGetImage(d, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    m_width = attributes.width;
    m_height = attributes.height;
    m_rgb.resize(size_t(m_width) * size_t(m_height) * 3);
    const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff &&
                      image->byte_order == LSBFirst;
    for (int y = 0; y < m_height; ++y) {
        uint8_t* out = &m_rgb[size_t(y) * size_t(m_width) * 3];
        if (fast) {
            const auto* row =
                reinterpret_cast<const uint8_t*>(image->data + size_t(y) * size_t(image->bytes_per_line));
            for (int x = 0; x < m_width; ++x) {
                out[3 * x] = row[4 * x + 2];
                out[3 * x + 1] = row[4 * x + 1];
                out[3 * x + 2] = row[4 * x];
            }
            continue;
        }
        for (int x = 0; x < m_width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            out[3 * x] = channel(p, image->red_mask);
            out[3 * x + 1] = channel(p, image->green_mask);
            out[3 * x + 2] = channel(p, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return true;
}

ScreenPixels::Colour ScreenPixels::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return {};
    const uint8_t* p = &m_rgb[(size_t(y) * size_t(m_width) + size_t(x)) * 3];
    return {p[0], p[1], p[2]};
}

size_t ScreenPixels::count(Colour colour, int step) const {
    size_t n = 0;
    for (int y = 0; y < m_height; y += step) {
        for (int x = 0; x < m_width; x += step) {
            if (pixel(x, y) == colour)
                ++n;
        }
    }
    return n;
}

bool ScreenPixels::savePng(const std::string& path) const {
    if (m_rgb.empty())
        return false;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(m_rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, m_width,
                                                 m_height, m_width * 3, nullptr, nullptr);
    bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

std::vector<ScreenPixels::TopLevel> ScreenPixels::windowsOf(int pid) const {
    Display* d = display(m_display);
    Window root = DefaultRootWindow(d);
    Window rootOut = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<TopLevel> shown;
    if (!XQueryTree(d, root, &rootOut, &parent, &children, &count))
        return shown;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (cardinalProperty(d, children[i], "_NET_WM_PID") != pid)
            continue;
        std::string title = textProperty(d, children[i], "_NET_WM_NAME", "UTF8_STRING");
        if (title.empty())
            title = textProperty(d, children[i], "WM_NAME", "STRING");
        shown.push_back(TopLevel{children[i], title, attributes.width, attributes.height});
    }
    if (children)
        XFree(children);
    return shown;
}

void saveScreenPicture(ScreenPixels& screen, const std::string& name) {
    const char* folder = std::getenv("FENWIX_VIEWS_SNAPSHOT");
    if (!folder)
        return;
    ASSERT_TRUE(screen.grab()) << "the screen for " << name;
    EXPECT_TRUE(screen.savePng((std::filesystem::path(folder) / name).string()));
}

bool xdotool(const std::string& arguments) {
    return std::system(("xdotool " + arguments + " 2>/dev/null").c_str()) == 0;
}

} // namespace TestSupport
