// SPDX-License-Identifier: GPL-3.0-or-later
#include "XClient.h"

#include "SceneReference.h"

#include <X11/Xutil.h>

namespace {

bool IsModifier(XEvent& event)
{
    return (event.type == KeyPress || event.type == KeyRelease) && IsModifierKey(XLookupKeysym(&event.xkey, 0));
}

} // namespace

XClient::XClient(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}

XClient::~XClient()
{
    if (display_)
        XCloseDisplay(display_);
}

Window XClient::openWindow(int x, int y)
{
    x_ = x;
    y_ = y;
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = kWindowColour;
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | PointerMotionMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, kWindowWidth, kWindowHeight, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask,
                            &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    return window_;
}

std::optional<XEvent> XClient::next(int type)
{
    std::optional<XEvent> found;
    WaitUntil([&] {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == type && !IsModifier(event)) {
                found = event;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::string XClient::awaitClick(unsigned button, int x, int y)
{
    const std::optional<XEvent> press = next(ButtonPress);
    if (!press)
        return "no press";
    const XButtonEvent& b = press->xbutton;
    if (b.button != button || b.x != x - x_ || b.y != y - y_)
        return "button " + std::to_string(b.button) + " at (" + std::to_string(b.x) + ", " + std::to_string(b.y)
               + ") of the window";
    return next(ButtonRelease) ? "" : "no release";
}

void XClient::drain()
{
    XSync(display_, False);
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
    }
}

std::pair<int, int> XClient::pointer() const
{
    Window root, child;
    int x = -1, y = -1, windowX, windowY;
    unsigned mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY, &mask);
    return {x, y};
}
