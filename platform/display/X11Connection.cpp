// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11Connection.h"

#include <algorithm>
#include <csetjmp>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Set while this thread is inside XOpenDisplay. Xlib ends the process when a
// connection is lost there, since the display's own exit handler can only
// be replaced once XOpenDisplay has returned it: a server that goes away
// while we connect would end platformd. Such an open jumps back to Open and
// fails instead; the half-made display is abandoned with its lock held,
// which nothing else ever takes.
thread_local std::jmp_buf* openInterrupted = nullptr;

} // namespace

// Xlib's handlers are process-wide: ours answer for our connections and pass
// everything else to the handler that was there before.
struct X11ConnectionHandlers {
    static std::mutex mutex;
    static std::vector<X11Connection*> open;
    static XErrorHandler previousError;
    static XIOErrorHandler previousIOError;

    static X11Connection* find(Display* display)
    {
        std::lock_guard lock(mutex);
        auto it = std::find_if(open.begin(), open.end(), [display](X11Connection* c) { return c->display_ == display; });
        return it == open.end() ? nullptr : *it;
    }

    static int onError(Display* display, XErrorEvent* event)
    {
        if (X11Connection* connection = find(display)) {
            if (!connection->firstError_)
                connection->firstError_ = event->error_code;
            return 0;
        }
        return previousError ? previousError(display, event) : 0;
    }

    // Returning lets Xlib go on to the connection's exit handler, below.
    static int onIOError(Display* display)
    {
        if (find(display))
            return 0;
        if (openInterrupted)
            std::longjmp(*openInterrupted, 1);
        return previousIOError ? previousIOError(display) : 0;
    }

    // Xlib takes the display's user lock for the thread that met the error
    // and, expecting the process to end, never gives it back: a connection
    // shared by threads (or closed on another one) would then block them
    // for good.
    static void onLost(Display* display, void* connection)
    {
        static_cast<X11Connection*>(connection)->lost_ = true;
        XUnlockDisplay(display);
    }

    static void install()
    {
        static std::once_flag installed;
        std::call_once(installed, [] {
            previousError = XSetErrorHandler(onError);
            previousIOError = XSetIOErrorHandler(onIOError);
        });
    }

    static void add(X11Connection* connection)
    {
        std::lock_guard lock(mutex);
        open.push_back(connection);
    }

    static void remove(X11Connection* connection)
    {
        std::lock_guard lock(mutex);
        open.erase(std::remove(open.begin(), open.end(), connection), open.end());
    }
};

std::mutex X11ConnectionHandlers::mutex;
std::vector<X11Connection*> X11ConnectionHandlers::open;
XErrorHandler X11ConnectionHandlers::previousError = nullptr;
XIOErrorHandler X11ConnectionHandlers::previousIOError = nullptr;

std::unique_ptr<X11Connection> X11Connection::Open(const std::string& name, std::string& error)
{
    X11ConnectionHandlers::install();
    const char* const server = name.c_str();
    Display* volatile display = nullptr;
    std::jmp_buf interrupted;
    if (setjmp(interrupted) == 0) {
        openInterrupted = &interrupted;
        display = XOpenDisplay(server);
        openInterrupted = nullptr;
    } else {
        openInterrupted = nullptr;
        error = "lost the connection to X display \"" + name + "\" while connecting";
        return nullptr;
    }
    if (!display) {
        error = "cannot open X display \"" + name + "\"";
        return nullptr;
    }
    std::unique_ptr<X11Connection> connection(new X11Connection(display, name));
    XSetIOErrorExitHandler(display, X11ConnectionHandlers::onLost, connection.get());
    X11ConnectionHandlers::add(connection.get());
    return connection;
}

X11Connection::~X11Connection()
{
    // Closing a lost connection only frees Xlib's memory; it sends nothing.
    XCloseDisplay(display_);
    X11ConnectionHandlers::remove(this);
}

int X11Connection::sync()
{
    if (!lost_)
        XSync(display_, False);
    return std::exchange(firstError_, 0);
}

std::string X11Connection::errorText(int code) const
{
    char text[256] = {};
    XGetErrorText(display_, code, text, sizeof text);
    return text;
}
