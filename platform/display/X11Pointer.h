// SPDX-License-Identifier: GPL-3.0-or-later
// The X pointer as a framebuffer's hardware cursor: its image through XFixes
// (fetched again only when the server says it changed) and its position
// within one rectangle of the root window.
#pragma once

#include "SceneSource.h"
#include "X11Connection.h"

#include <X11/extensions/Xfixes.h>

#include <functional>

class X11Pointer {
public:
    // Selects the cursor notifications on `root`; `fixesEventBase` from XFixesQueryExtension.
    X11Pointer(X11Connection& x, int fixesEventBase, Window root);

    // Reads every event the connection has waiting; takes the cursor's and
    // hands the others to `other`.
    void readEvents(const std::function<void(const XEvent&)>& other);

    // Fetches a changed image and places the hot spot relative to the
    // rectangle's corner, visible only inside it and while the image is not blank.
    void update(int x, int y, int width, int height);

    const SceneCursorImage& image() const { return image_; }
    SceneCursorState state() const { return state_; }

private:
    void take(const XFixesCursorImage& image);

    X11Connection& x_;
    const int fixesEventBase_;
    const Window root_;
    bool changed_ = true;  // fetch the first image on the first update
    bool blank_ = false;   // the image is fully transparent: a hidden pointer
    SceneCursorImage image_;
    SceneCursorState state_;
};
