// SPDX-License-Identifier: GPL-3.0-or-later
#include "DBusConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <utility>

namespace {

// Shares one sd-bus connection between calling threads and a thread that dispatches signals. That
// thread, in run, processes the bus under mutex_ and then polls without it, so call and subscribe
// can get in between. They take the same mutex, and an eventfd gets the thread out of its poll
// after a call or at shutdown. A broken bus sets lost_, and the handler given to whenLost then
// runs at most once. Subscriptions refer back to the connection and must be dropped before it.
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

struct BusErrorFree {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusErrorFree() { sd_bus_error_free(&error); }
};

// The handler lives as long as the slot: sd-bus frees it with the slot.
int DispatchSignal(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    (*static_cast<BusSignalHandler*>(userdata))(message);
    return 0;
}

// Called by sd-bus when the slot goes, which makes the slot the owner of the heap copy made in
// subscribe.
void DestroyHandler(void* userdata)
{
    delete static_cast<BusSignalHandler*>(userdata);
}

} // namespace

BusReply ReadText(const char* type, std::string& value)
{
    // The reader holds a reference to `value` and the bare `type` pointer, so both must outlive
    // the call it is used in. The text belongs to the message and is copied before that is freed.
    return [type, &value](sd_bus_message* reply) {
        const char* text = nullptr;
        const int r = sd_bus_message_read(reply, type, &text);
        if (r >= 0)
            value = text;
        return r;
    };
}

// The peer's own error is preferred. Without one, `code` must be a negative errno, which is
// negated for strerror.
std::string BusErrorText(const sd_bus_error& error, int code)
{
    if (sd_bus_error_is_set(&error))
        return std::string(error.name) + ": " + (error.message ? error.message : "");
    return std::strerror(-code);
}

std::unique_ptr<DBusConnection> DBusConnection::OpenSession(std::string& error)
{
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0) {
        error = std::string("no session bus: ") + std::strerror(-r);
        return nullptr;
    }
    // Non-blocking, so that neither wake nor the read in run can hang on the counter.
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        // No connection owns the bus yet, so it has to be closed by hand here.
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    std::unique_ptr<DBusConnection> connection(new DBusConnection(bus, wakeFd));
    // Started only once the object is complete, since run uses its members straight away.
    connection->thread_ = std::thread([c = connection.get()] { c->run(); });
    return connection;
}

DBusConnection::DBusConnection(sd_bus* bus, int wakeFd) : bus_(bus), wakeFd_(wakeFd) {}

DBusConnection::~DBusConnection()
{
    // The order matters: the flag is set before the wake so that the thread finds it when it
    // leaves the poll, and the bus and eventfd are closed only after the join, because run uses
    // both.
    stopping_ = true;
    wake();
    if (thread_.joinable())
        thread_.join();
    sd_bus_flush_close_unref(bus_);
    close(wakeFd_);
}

void DBusConnection::wake()
{
    // An eventfd adds up what is written, so several wakes before the thread reads merge into one.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void DBusConnection::whenLost(std::function<void()> lost)
{
    std::lock_guard lock(lostMutex_);
    lostHandler_ = std::move(lost);
    // The handler is taken out before it runs, so it cannot run twice. It runs with lostMutex_
    // held and therefore must not call whenLost itself.
    if (lost_ && lostHandler_)
        std::exchange(lostHandler_, nullptr)();
}

void DBusConnection::run()
{
    // Reports the loss on whichever return ends run, and does nothing after an ordinary stop.
    // lost_ is set before lostMutex_ is taken, so a handler stored just as the bus breaks is run
    // either here or in whenLost. By then mutex_ has been released.
    struct Reported {
        DBusConnection& c;
        ~Reported()
        {
            if (!c.lost_)
                return;
            std::lock_guard lock(c.lostMutex_);
            if (c.lostHandler_)
                std::exchange(c.lostHandler_, nullptr)();
        }
    } reported{*this};
    while (!stopping_) {
        int fd = -1;
        short events = 0;
        uint64_t usec = UINT64_MAX;
        {
            std::lock_guard lock(mutex_);
            int r;
            // A positive result means there may be more to do, so this goes on until the queue is
            // empty. Signal handlers run inside this call.
            while ((r = sd_bus_process(bus_, nullptr)) > 0) {
            }
            if (r < 0) {
                lost_ = true;
                return;
            }
            // Read while the lock is held, as other threads' calls can change all three.
            fd = sd_bus_get_fd(bus_);
            events = static_cast<short>(sd_bus_get_events(bus_));
            sd_bus_get_timeout(bus_, &usec);
        }
        pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
        int timeout = -1;
        if (usec != UINT64_MAX) {
            // sd-bus answers in CLOCK_MONOTONIC microseconds.
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
            // Rounded up to whole milliseconds: 1500 microseconds left become 2 ms. Rounding down
            // would wake too early and spin until the deadline. A deadline already past gives 0,
            // and none at all leaves -1, which waits without limit.
            timeout = usec > now ? static_cast<int>((usec - now + 999) / 1000) : 0;
        }
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
            lost_ = true;
            return;
        }
        if (fds[1].revents & POLLIN) {
            // Reading resets the counter; otherwise every later poll would return at once.
            uint64_t count;
            [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
        }
    }
}

bool DBusConnection::call(const char* destination, const char* path, const char* interface, const char* member,
                          const BusArguments& arguments, const BusReply& reply, std::string& error,
                          std::chrono::milliseconds timeout)
{
    bool done = false;
    {
        // Held until the reply arrives or the timeout passes, so other calls and signal dispatch
        // wait that long too.
        std::lock_guard lock(mutex_);
        sd_bus_message* message = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &message, destination, path, interface, member);
        // Owned before the result is checked, so every way out releases it.
        Message request(message);
        if (r >= 0 && arguments)
            r = arguments(message);
        if (r < 0) {
            error = std::string(member) + ": " + std::strerror(-r);
            return false;
        }
        BusErrorFree failure;
        sd_bus_message* answer = nullptr;
        // sd-bus takes microseconds: the default of 5 seconds is 5000 ms and becomes 5000000.
        r = sd_bus_call(bus_, message, static_cast<uint64_t>(timeout.count()) * 1000, &failure.error, &answer);
        Message replied(answer);
        if (r < 0) {
            // Only these two codes mean the connection itself is gone. A timeout or an error reply
            // leaves it usable.
            if (r == -ECONNRESET || r == -ENOTCONN)
                lost_ = true;
            error = std::string(member) + ": " + BusErrorText(failure.error, r);
        } else if (reply && (r = reply(answer)) < 0) {
            error = std::string(member) + ": unexpected reply: " + std::strerror(-r);
        } else {
            done = true;
        }
    }
    // Done after the lock is released, so the woken thread can take it and process signals that
    // arrived during the wait.
    wake();
    return done;
}

std::unique_ptr<BusSubscription> DBusConnection::subscribe(const char* sender, const char* path,
                                                           const char* interface, const char* member,
                                                           BusSignalHandler handler, std::string& error)
{
    auto* owned = new BusSignalHandler(std::move(handler));
    std::lock_guard lock(mutex_);
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_match_signal(bus_, &slot, sender, path, interface, member, DispatchSignal, owned);
    // sd-bus has not taken the handler over at this point, so it is deleted here; once the destroy
    // callback is set, the slot frees it.
    if (r < 0) {
        delete owned;
        error = std::string("cannot follow ") + member + ": " + std::strerror(-r);
        return nullptr;
    }
    sd_bus_slot_set_destroy_callback(slot, DestroyHandler);
    return std::unique_ptr<BusSubscription>(new BusSubscription(*this, slot));
}

BusSubscription::~BusSubscription()
{
    // Waits for a handler that is running. After the unref no further signal reaches it, and
    // DestroyHandler has freed it.
    std::lock_guard lock(connection_.mutex_);
    sd_bus_slot_unref(slot_);
}
