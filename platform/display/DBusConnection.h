// SPDX-License-Identifier: GPL-3.0-or-later
// One connection to the user's session bus (sd-bus), shared by the threads
// of the display system: method calls from any thread, signals dispatched on
// a thread of the connection's own.
//
// sd-bus objects are not thread-safe, so every use of the bus, including a
// signal handler, runs under one lock. Handlers therefore only record what
// the signal says; they never call the bus nor drop their own subscription.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Appends the arguments of a method call, or reads a reply: a negative
// errno on failure. Runs with the lock held.
using BusArguments = std::function<int(sd_bus_message* call)>;
using BusReply = std::function<int(sd_bus_message* reply)>;
// The connection's thread, lock held: reads what it needs from the signal.
using BusSignalHandler = std::function<void(sd_bus_message* signal)>;

class DBusConnection;

// A signal followed until this goes. Drop it without holding anything the
// handler takes, and never from inside the handler.
class BusSubscription {
public:
    ~BusSubscription();
    BusSubscription(const BusSubscription&) = delete;
    BusSubscription& operator=(const BusSubscription&) = delete;

private:
    friend class DBusConnection;
    BusSubscription(DBusConnection& connection, sd_bus_slot* slot) : connection_(connection), slot_(slot) {}

    DBusConnection& connection_;
    sd_bus_slot* slot_;
};

class DBusConnection {
public:
    // The session bus of DBUS_SESSION_BUS_ADDRESS (or the user's default);
    // nullptr with the reason when there is none.
    static std::unique_ptr<DBusConnection> OpenSession(std::string& error);
    ~DBusConnection();
    DBusConnection(const DBusConnection&) = delete;
    DBusConnection& operator=(const DBusConnection&) = delete;

    // Any thread. Calls, waits for the reply and hands it to `reply`; false
    // with the reason (the peer's error name and text, or the library's).
    bool call(const char* destination, const char* path, const char* interface, const char* member,
              const BusArguments& arguments, const BusReply& reply, std::string& error,
              std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Any thread. The handler sees every signal that matches (a null field
    // matches anything) while the subscription lives.
    std::unique_ptr<BusSubscription> subscribe(const char* sender, const char* path, const char* interface,
                                               const char* member, BusSignalHandler handler, std::string& error);

    // The connection broke (the bus went away); every later call fails.
    bool lost() const { return lost_.load(); }
    // `lost` runs once on the connection's thread when it breaks (at once
    // when it already has); null stops that, waiting for a call under way.
    void whenLost(std::function<void()> lost);

private:
    friend class BusSubscription;
    DBusConnection(sd_bus* bus, int wakeFd);
    void run();
    void wake();

    std::mutex mutex_;
    sd_bus* bus_;
    const int wakeFd_;  // an eventfd: a call may have queued signals the poll cannot see
    std::atomic<bool> stopping_{false};
    std::atomic<bool> lost_{false};
    std::mutex lostMutex_;  // around the handler and its call
    std::function<void()> lostHandler_;
    std::thread thread_;
};

// Reads a reply of one text: `type` "s" (a string) or "o" (an object path).
BusReply ReadText(const char* type, std::string& value);

// The error of a failed call as one text: "name: message".
std::string BusErrorText(const sd_bus_error& error, int code);
