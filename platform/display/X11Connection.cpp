#include "X11Connection.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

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

    static void add(X11Connection* connection)
    {
        static std::once_flag installed;
        std::call_once(installed, [] {
            previousError = XSetErrorHandler(onError);
            previousIOError = XSetIOErrorHandler(onIOError);
        });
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
    Display* display = XOpenDisplay(name.c_str());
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
