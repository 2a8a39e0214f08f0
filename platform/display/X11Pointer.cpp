// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11Pointer.h"

#include "X11ShmImage.h"

#include <X11/extensions/Xfixes.h>

#include <algorithm>

X11Pointer::X11Pointer(X11Connection& x, int fixesEventBase, Window root)
    : x_(x), fixesEventBase_(fixesEventBase), root_(root)
{
    XFixesSelectCursorInput(x_.display(), root_, XFixesDisplayCursorNotifyMask);
}

void X11Pointer::readEvents(const std::function<void(const XEvent&)>& other)
{
    Display* display = x_.display();
    while (!x_.lost() && XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == fixesEventBase_ + XFixesCursorNotify)
            changed_ = true;
        else
            other(event);
    }
}

void X11Pointer::update(int left, int top, int width, int height)
{
    Display* display = x_.display();
    if (changed_) {
        // Reset before the fetch: if that returns null, the old image stays until the next cursor
        // notification.
        changed_ = false;
        if (std::unique_ptr<XFixesCursorImage, XFreeDeleter> image{XFixesGetCursorImage(display)})
            take(*image);
    }
    Window root, child;
    int x = 0, y = 0, windowX, windowY;
    unsigned mask;
    // Positions come in root coordinates: with left 1920 and width 1280, a pointer at x 2000
    // becomes 80 and is inside, one at 1900 becomes -20 and is hidden. The call returns False
    // while the pointer is on another screen of the server.
    const bool onScreen = XQueryPointer(display, root_, &root, &child, &x, &y, &windowX, &windowY, &mask);
    x -= left;
    y -= top;
    state_ = {x, y, onScreen && !blank_ && x >= 0 && y >= 0 && x < width && y < height};
}

void X11Pointer::take(const XFixesCursorImage& image)
{
    // Xlib hands the 32-bit pixels over in longs.
    std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint32_t>(image.pixels[i]);
    // An identical image keeps its serial, so the serial rises only with a real change; 0 means
    // none was taken yet.
    if (image_.serial && pixels == image_.pixels && image.width == image_.width && image.height == image_.height
        && image.xhot == image_.hotX && image.yhot == image_.hotY)
        return;
    // The top byte is alpha. An image without pixels counts as blank too.
    blank_ = std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p >> 24) == 0; });
    image_ = {image.width, image.height, image.xhot, image.yhot, std::move(pixels), image_.serial + 1};
}
