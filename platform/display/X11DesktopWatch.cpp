// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11DesktopWatch.h"

#include <X11/Xatom.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// One property of `window` as bytes; empty when it is not there (or the
// window is gone: the connection records the error instead of ending us).
std::string ReadProperty(X11Connection& x, Window window, Atom property, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    // The length 256 counts 32-bit units, so at most 1024 bytes come back and a longer value is
    // cut. A property of another type still returns Success, with its real type in `actual` and no
    // items, which is why the type is compared too.
    if (XGetWindowProperty(x.display(), window, property, 0, 256, False, type, &actual, &format, &count, &after,
                           &data)
            == Success
        && data && actual == type) {
        // Xlib stores each 32-bit item in a long, so on a 64-bit system one window id yields 8
        // bytes, not 4; readManager() relies on this when it compares with sizeof(long).
        const size_t bytes = format == 32 ? count * sizeof(long) : count * static_cast<size_t>(format / 8);
        value.assign(reinterpret_cast<const char*>(data), bytes);
    }
    if (data)
        XFree(data);
    // Takes the recorded error out, so a vanished window's failure is not reported by a later
    // sync().
    x.sync();
    return value;
}

} // namespace

std::unique_ptr<X11DesktopWatch> X11DesktopWatch::Start(const std::string& display, Handlers handlers,
                                                        std::string& error)
{
    std::unique_ptr<X11Connection> x = X11Connection::Open(display, error);
    if (!x)
        return nullptr;
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<X11DesktopWatch> watch(new X11DesktopWatch(std::move(x), std::move(handlers), wakeFd));
    Display* d = watch->x_->display();
    watch->checkAtom_ = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    watch->nameAtom_ = XInternAtom(d, "_NET_WM_NAME", False);
    watch->utf8Atom_ = XInternAtom(d, "UTF8_STRING", False);
    // Selected before the first reading, so no change falls in between.
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    watch->manager_ = watch->readManager();
    // The thread does not exist yet, so this call cannot overlap one from run(); once it starts,
    // manager_ belongs to that thread.
    watch->handlers_.managerChanged(watch->manager_);
    watch->thread_ = std::thread([w = watch.get()] { w->run(); });
    return watch;
}

X11DesktopWatch::X11DesktopWatch(std::unique_ptr<X11Connection> x, Handlers handlers, int wakeFd)
    : x_(std::move(x)), handlers_(std::move(handlers)), wakeFd_(wakeFd)
{
}

X11DesktopWatch::~X11DesktopWatch()
{
    // Set before the write, so the woken thread finds it true. Nothing reads the eventfd, so it
    // stays readable and a wake that comes before poll() is not missed.
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
    close(wakeFd_);
}

std::string X11DesktopWatch::readManager()
{
    const std::string check = ReadProperty(*x_, DefaultRootWindow(x_->display()), checkAtom_, XA_WINDOW);
    if (check.size() < sizeof(long))
        return {};
    Window window = 0;
    std::memcpy(&window, check.data(), sizeof(long));
    // The manager may name its window only after it published it.
    XSelectInput(x_->display(), window, PropertyChangeMask);
    std::string name = ReadProperty(*x_, window, nameAtom_, utf8Atom_);
    if (name.empty())
        name = ReadProperty(*x_, window, XA_WM_NAME, XA_STRING);
    return name;
}

void X11DesktopWatch::run()
{
    Display* d = x_->display();
    while (!stopping_) {
        bool changed = false;
        while (!x_->lost() && XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            changed = changed
                      || (event.type == PropertyNotify
                          && (event.xproperty.atom == checkAtom_ || event.xproperty.atom == nameAtom_
                              || event.xproperty.atom == XA_WM_NAME));
        }
        // One reading serves a whole batch of events, and the comparison below keeps an unchanged
        // name from the handler.
        if (!x_->lost() && changed) {
            std::string manager = readManager();
            if (manager != manager_) {
                manager_ = std::move(manager);
                handlers_.managerChanged(manager_);
            }
        }
        if (x_->lost()) {
            handlers_.lost();
            return;
        }
        XFlush(d);
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // Round trips in readManager() can move events from the socket into Xlib's queue, where
        // poll() would not see them; the thread may sleep only when that queue is empty.
        if (XPending(d) == 0 && poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
    }
}
