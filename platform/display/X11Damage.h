// SPDX-License-Identifier: GPL-3.0-or-later
// Whether anything was drawn into the root window since the last read, by
// XDamage: a still screen is then not read at all. One event comes when the
// damage goes from nothing to something; each read clears it. A server
// without the extension reports everything as drawn, so every frame is read.
#pragma once

#include "X11Connection.h"

#include <X11/extensions/Xdamage.h>

class X11Damage {
public:
    X11Damage(X11Connection& x, Window root);
    ~X11Damage();
    X11Damage(const X11Damage&) = delete;
    X11Damage& operator=(const X11Damage&) = delete;

    // From the event loop: true when the event was the damage report.
    bool take(const XEvent& event);
    // The picture changed without drawing (an output moved, a screen resized).
    void touch() { drawn_ = true; }
    bool drawn() const { return drawn_; }
    // Just before the read: what is drawn during it reports again.
    void clear();

private:
    X11Connection& x_;
    int eventBase_ = 0;
    Damage damage_ = 0;  // none when the server lacks DAMAGE
    bool drawn_ = true;  // the first read happens whatever was reported
};
