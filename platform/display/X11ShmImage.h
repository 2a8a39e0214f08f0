// SPDX-License-Identifier: GPL-3.0-or-later
// What MIT-SHM capture of an X screen needs: an image whose pixels live in
// memory shared with the server, and the check that the screen's pixels are
// already the framebuffer's layout.
#pragma once

#include "SceneSource.h"
#include "X11Connection.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <memory>
#include <string>

struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};

// An XImage whose pixels live in a shared-memory segment attached by the server.
class ShmImage {
public:
    static std::unique_ptr<ShmImage> Create(X11Connection& x, Visual* visual, int depth, int width, int height,
                                            std::string& error);
    ~ShmImage();
    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    XImage* get() const { return image_; }
    int width() const { return image_->width; }
    int height() const { return image_->height; }
    const char* row(int y) const { return image_->data + static_cast<size_t>(y) * image_->bytes_per_line; }

private:
    explicit ShmImage(X11Connection& x) : x_(x) {}

    X11Connection& x_;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    bool attached_ = false;
};

// The framebuffer's layout, 32-bit 0x00RRGGBB words in little-endian order, is
// the usual 24-bit TrueColor screen; anything else would need a conversion.
// False with what the screen has instead.
bool HasFramebufferLayout(Display* display, std::string& why);

// Copies width x height pixels of `image` into `target` row by row, writing
// only the rows that differ (all of them when `fresh`); true when any did.
// Comparing first keeps an idle screen from rewriting the whole framebuffer.
bool CopyChangedRows(const ShmImage& image, const SceneTarget& target, int width, int height, bool fresh);

// Whether the server can be captured as the framebuffer wants it: MIT-SHM
// (with our memory attachable: not a server over TCP or in another IPC
// namespace), XFIXES for the pointer, the framebuffer's pixel layout.
// Unsupported with the reason when not; the XFIXES event base when it can.
SceneStatus CheckShmCapture(X11Connection& x, int& fixesEventBase, std::string& error);
