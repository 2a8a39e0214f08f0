// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11ShmImage.h"

#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

namespace {

// The server attaches the segment with its own credentials. One that runs as
// another user (an unprivileged Xorg beside a root platformd) is made the
// segment's owner, which keeps it private to the two of us rather than open
// to every user.
void ShareWithServer(X11Connection& x, int shmid)
{
    // SO_PEERCRED names the user at the other end of the X socket. When it can't be read, or is
    // our own user, the segment keeps its owner and the attach in Create decides.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(ConnectionNumber(x.display()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
        || peer.uid == geteuid())
        return;
    // IPC_SET writes owner, group and mode together, so the current values are read first and the
    // 0600 mode survives. We stay the segment's creator, which the kernel lets in on the owner's
    // bits, so both sides can still read and write.
    shmid_ds segment{};
    if (shmctl(shmid, IPC_STAT, &segment) != 0)
        return;
    segment.shm_perm.uid = peer.uid;
    segment.shm_perm.gid = peer.gid;
    shmctl(shmid, IPC_SET, &segment);
}

} // namespace

// Each step records what it acquired in the object, so an early return lets the destructor undo
// just that much. The image keeps a reference to the connection, which must outlive it.
std::unique_ptr<ShmImage> ShmImage::Create(X11Connection& x, Visual* visual, int depth, int width, int height,
                                           std::string& error)
{
    std::unique_ptr<ShmImage> image(new ShmImage(x));
    // Xlib keeps the address of segment_ inside the XImage, so the object must not move; it lives
    // on the heap and can't be copied.
    image->image_ = XShmCreateImage(x.display(), visual, depth, ZPixmap, nullptr, &image->segment_, width, height);
    if (!image->image_) {
        error = "XShmCreateImage failed";
        return nullptr;
    }
    // Sized by Xlib's row stride, padding included: 1920x1080 at 7680 bytes a row takes 8294400
    // bytes.
    image->segment_.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(image->image_->bytes_per_line) * height, IPC_CREAT | 0600);
    if (image->segment_.shmid < 0) {
        error = std::string("shmget: ") + std::strerror(errno);
        return nullptr;
    }
    ShareWithServer(x, image->segment_.shmid);
    // We attach before the removal mark, as our own mapping keeps the segment alive until the
    // server attaches by its id, which Linux still allows then.
    image->segment_.shmaddr = static_cast<char*>(shmat(image->segment_.shmid, nullptr, 0));
    // Marked for removal at once: the segment then goes when both sides detach, even if we crash.
    shmctl(image->segment_.shmid, IPC_RMID, nullptr);
    if (image->segment_.shmaddr == reinterpret_cast<char*>(-1)) {
        // shmat reports failure as -1; null keeps the destructor from detaching it.
        image->segment_.shmaddr = nullptr;
        error = std::string("shmat: ") + std::strerror(errno);
        return nullptr;
    }
    image->image_->data = image->segment_.shmaddr;
    // The server writes captured pixels into the segment, so it needs a writable attach.
    image->segment_.readOnly = False;
    x.sync();  // so that the error below is the attach's own
    XShmAttach(x.display(), &image->segment_);
    // XShmAttach only queues a request; a refusal by the server shows up in this round trip.
    if (const int code = x.sync()) {
        error = "XShmAttach: " + x.errorText(code);
        return nullptr;
    }
    // Set only after the server accepted, so the destructor never detaches a segment it refused.
    image->attached_ = true;
    return image;
}

ShmImage::~ShmImage()
{
    if (attached_ && !x_.lost()) {
        XShmDetach(x_.display(), &segment_);
        x_.sync();
    }
    if (image_) {
        image_->data = nullptr;  // not Xlib's to free
        XDestroyImage(image_);
    }
    if (segment_.shmaddr)
        shmdt(segment_.shmaddr);
}

bool HasFramebufferLayout(Display* display, std::string& why)
{
    const int screen = DefaultScreen(display);
    const Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    int bitsPerPixel = 0;
    int count = 0;
    // Depth counts the meaningful bits and the pixmap format gives the storage: depth 24 may be
    // packed in 24 bits or padded to 32. With no matching format the value stays 0 and the check
    // fails.
    if (std::unique_ptr<XPixmapFormatValues, XFreeDeleter> formats{XListPixmapFormats(display, &count)})
        for (int i = 0; i < count; ++i)
            if (formats.get()[i].depth == depth)
                bitsPerPixel = formats.get()[i].bits_per_pixel;
    if ((depth == 24 || depth == 32) && bitsPerPixel == 32 && ImageByteOrder(display) == LSBFirst
        && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF)
        return true;
    why = "depth " + std::to_string(depth) + ", " + std::to_string(bitsPerPixel) + " bits a pixel";
    return false;
}

// Both sides must hold at least width x height pixels of 4 bytes. A fresh copy returns true even
// if the pixels were equal.
bool CopyChangedRows(const ShmImage& image, const SceneTarget& target, int width, int height, bool fresh)
{
    bool changed = fresh;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        const char* source = image.row(y);
        uint32_t* row = target.row(y);
        if (fresh || std::memcmp(row, source, rowBytes) != 0) {
            std::memcpy(row, source, rowBytes);
            changed = true;
        }
    }
    return changed;
}

SceneStatus CheckShmCapture(X11Connection& x, int& fixesEventBase, std::string& error)
{
    Display* display = x.display();
    const std::string where = "X display \"" + x.name() + "\"";
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) {
        error = where + " has no MIT-SHM extension";
        return SceneStatus::Unsupported;
    }
    int fixesErrorBase = 0;
    // XFIXES expects a client to negotiate its version before other requests, so the version query
    // is needed although its numbers go unread.
    if (!XFixesQueryExtension(display, &fixesEventBase, &fixesErrorBase)
        || !XFixesQueryVersion(display, &major, &minor)) {
        error = where + " has no XFIXES extension";
        return SceneStatus::Unsupported;
    }
    if (std::string why; !HasFramebufferLayout(display, why)) {
        error = where + " has a pixel layout we cannot copy (" + why + ")";
        return SceneStatus::Unsupported;
    }
    // Better to know now than at the first frame.
    const int screen = DefaultScreen(display);
    std::string why;
    // A 1x1 image runs the whole path, server attach included, and is released as soon as the
    // condition is evaluated.
    if (!ShmImage::Create(x, DefaultVisual(display, screen), DefaultDepth(display, screen), 1, 1, why)) {
        error = where + " cannot share memory with us (" + why + ")";
        return SceneStatus::Unsupported;
    }
    return SceneStatus::Ok;
}
