// SPDX-License-Identifier: GPL-3.0-or-later
#include "XDesktopLayout.h"

#include <X11/extensions/Xrandr.h>

// Reads an X screen's layout through RandR into plain values that a test can compare and print
// once the Xlib data is freed. ReadDesktopLayout copies the server's present state into an
// XDesktopLayout, and the member lookups search that copy without asking the server again.
// ProbeOutputs is the separate call that makes the server look at its outputs afresh, so its
// effect shows only in a layout read after it. A rectangle prints in the form "DUMMY0
// 1920x1080+0+0".
std::ostream& operator<<(std::ostream& out, const XRect& rect)
{
    return out << rect.name << " " << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

std::optional<XRect> XDesktopLayout::monitor(const std::string& name) const
{
    for (const XRect& m : monitors)
        if (m.name == name)
            return m;
    return std::nullopt;
}

// rfind from position 0 can match only at the start, so "1920x1080" counts for the prefix "1920x"
// but not for "1080". An empty prefix counts every mode.
size_t XDesktopLayout::modesNamed(const std::string& prefix) const
{
    size_t count = 0;
    for (const std::string& name : modeNames)
        count += name.rfind(prefix, 0) == 0;
    return count;
}

XDesktopLayout ReadDesktopLayout(Display* display)
{
    XDesktopLayout layout;
    const Window root = DefaultRootWindow(display);
    Window ignored;
    int x, y;
    unsigned width = 0, height = 0, border, depth;
    XGetGeometry(display, root, &ignored, &x, &y, &width, &height, &border, &depth);
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);

    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count)) {
        for (int i = 0; i < count; ++i) {
            char* name = XGetAtomName(display, monitors[i].name);
            layout.monitors.push_back({name ? name : "", monitors[i].x, monitors[i].y, monitors[i].width,
                                       monitors[i].height});
            XFree(name);
        }
        XRRFreeMonitors(monitors);
    }
    // The Current call returns what the server already holds without probing the outputs, so
    // reading does not disturb the layout under test.
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root)) {
        for (int i = 0; i < resources->nmode; ++i)
            layout.modeNames.emplace_back(resources->modes[i].name, resources->modes[i].nameLength);
        if (const RROutput primary = XRRGetOutputPrimary(display, root))
            if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, primary)) {
                layout.primary.assign(output->name, output->nameLen);
                XRRFreeOutputInfo(output);
            }
        for (int c = 0; c < resources->ncrtc; ++c) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[c]);
            // A CRTC that is off has no mode. Asking for an output as well makes outputs[0] below
            // valid.
            if (crtc && crtc->mode != None && crtc->noutput > 0) {
                std::string name;
                if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, crtc->outputs[0])) {
                    name.assign(output->name, output->nameLen);
                    XRRFreeOutputInfo(output);
                }
                layout.litOutputs.push_back(
                    {name, crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)});
            }
            if (crtc)
                XRRFreeCrtcInfo(crtc);
        }
        XRRFreeScreenResources(resources);
    }
    return layout;
}

void ProbeOutputs(Display* display)
{
    if (XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display)))
        XRRFreeScreenResources(resources);
}
