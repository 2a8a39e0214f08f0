// SPDX-License-Identifier: GPL-3.0-or-later
#include "MutterSession.h"

#include <cstring>

namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRemoteSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kCastStream = "org.gnome.Mutter.ScreenCast.Stream";

// The pointer comes as metadata beside the picture, for the hardware cursor.
constexpr uint32_t kCursorModeMetadata = 2;
// NotifyPointerAxis: the last event of a scroll sequence.
constexpr uint32_t kAxisFinish = 1;

} // namespace

std::unique_ptr<MutterSession> MutterSession::Start(DBusConnection& bus, std::string& error)
{
    std::unique_ptr<MutterSession> session(new MutterSession(bus));
    if (!session->open(error))
        return nullptr;
    return session;
}

bool MutterSession::open(std::string& error)
{
    if (!bus_.call(kRemoteDesktop, kRemoteDesktopPath, kRemoteDesktop, "CreateSession", nullptr,
                   ReadText("o", remotePath_), error)) {
        error = "no GNOME remote desktop on the session bus (" + error + ")";
        return false;
    }
    std::string sessionId;
    const bool haveId = bus_.call(
        kRemoteDesktop, remotePath_.c_str(), "org.freedesktop.DBus.Properties", "Get",
        [](sd_bus_message* call) { return sd_bus_message_append(call, "ss", kRemoteSession, "SessionId"); },
        [&sessionId](sd_bus_message* reply) {
            const char* id = nullptr;
            int r = sd_bus_message_enter_container(reply, 'v', "s");
            if (r >= 0)
                r = sd_bus_message_read(reply, "s", &id);
            if (r >= 0)
                sessionId = id;
            return r;
        },
        error);
    if (!haveId)
        return false;
    // From here on the remote session exists: the destructor stops it.
    started_ = true;
    if (!bus_.call(
            kScreenCast, kScreenCastPath, kScreenCast, "CreateSession",
            [&sessionId](sd_bus_message* call) {
                return sd_bus_message_append(call, "a{sv}", 1, "remote-desktop-session-id", "s", sessionId.c_str());
            },
            ReadText("o", castPath_), error)) {
        error = "no GNOME screen cast on the session bus (" + error + ")";
        return false;
    }
    if (!bus_.call(
            kScreenCast, castPath_.c_str(), kCastSession, "RecordVirtual",
            [](sd_bus_message* call) {
                return sd_bus_message_append(call, "a{sv}", 2, "cursor-mode", "u", kCursorModeMetadata,
                                             "is-platform", "b", 0);
            },
            ReadText("o", streamPath_), error))
        return false;
    if (!follow(error))
        return false;
    return bus_.call(kRemoteDesktop, remotePath_.c_str(), kRemoteSession, "Start", nullptr, nullptr, error);
}

bool MutterSession::follow(std::string& error)
{
    auto closed = [this](sd_bus_message*) { markClosed(); };
    remoteClosed_ = bus_.subscribe(nullptr, remotePath_.c_str(), kRemoteSession, "Closed", closed, error);
    castClosed_ = bus_.subscribe(nullptr, castPath_.c_str(), kCastSession, "Closed", closed, error);
    streamAdded_ = bus_.subscribe(
        nullptr, streamPath_.c_str(), kCastStream, "PipeWireStreamAdded",
        [this](sd_bus_message* signal) {
            uint32_t node = 0;
            if (sd_bus_message_read(signal, "u", &node) < 0)
                return;
            std::lock_guard lock(mutex_);
            node_ = node;
            changed_.notify_all();
        },
        error);
    // Mutter gone: no Closed comes, but its names leave the bus.
    ownerChanged_ = bus_.subscribe(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        [this](sd_bus_message* signal) {
            const char *name = nullptr, *from = nullptr, *to = nullptr;
            if (sd_bus_message_read(signal, "sss", &name, &from, &to) >= 0 && std::strcmp(name, kRemoteDesktop) == 0
                && to[0] == '\0')
                markClosed();
        },
        error);
    return remoteClosed_ && castClosed_ && streamAdded_ && ownerChanged_;
}

void MutterSession::markClosed()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

MutterSession::~MutterSession()
{
    if (started_ && !closed_ && !bus_.lost()) {
        std::string ignored;
        bus_.call(kRemoteDesktop, remotePath_.c_str(), kRemoteSession, "Stop", nullptr, nullptr, ignored);
    }
    // Before the members the handlers touch.
    ownerChanged_.reset();
    streamAdded_.reset();
    castClosed_.reset();
    remoteClosed_.reset();
}

std::optional<uint32_t> MutterSession::waitForNode(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return node_.has_value() || closed_.load(); });
    return closed_ ? std::nullopt : node_;
}

bool MutterSession::notify(const char* member, const BusArguments& arguments, std::string& error)
{
    // Waiting for each answer keeps events apart: a burst sent without
    // waiting loses keys the compositor's virtual keyboard is not ready for.
    return bus_.call(kRemoteDesktop, remotePath_.c_str(), kRemoteSession, member, arguments, nullptr, error);
}

bool MutterSession::pointerMotion(double x, double y, std::string& error)
{
    return notify("NotifyPointerMotionAbsolute",
                  [&](sd_bus_message* m) { return sd_bus_message_append(m, "sdd", streamPath_.c_str(), x, y); },
                  error);
}

bool MutterSession::pointerButton(int button, bool pressed, std::string& error)
{
    return notify("NotifyPointerButton",
                  [&](sd_bus_message* m) { return sd_bus_message_append(m, "ib", button, static_cast<int>(pressed)); },
                  error);
}

bool MutterSession::pointerAxis(double dx, double dy, bool finish, std::string& error)
{
    const uint32_t flags = finish ? kAxisFinish : 0;
    return notify("NotifyPointerAxis",
                  [&](sd_bus_message* m) { return sd_bus_message_append(m, "ddu", dx, dy, flags); }, error);
}

bool MutterSession::pointerAxisDiscrete(unsigned axis, int steps, std::string& error)
{
    return notify("NotifyPointerAxisDiscrete",
                  [&](sd_bus_message* m) { return sd_bus_message_append(m, "ui", axis, steps); }, error);
}

bool MutterSession::keyboardKeycode(unsigned code, bool pressed, std::string& error)
{
    return notify("NotifyKeyboardKeycode",
                  [&](sd_bus_message* m) { return sd_bus_message_append(m, "ub", code, static_cast<int>(pressed)); },
                  error);
}

bool MutterSession::keyboardKeysym(uint32_t keysym, bool pressed, std::string& error)
{
    return notify("NotifyKeyboardKeysym",
                  [&](sd_bus_message* m) { return sd_bus_message_append(m, "ub", keysym, static_cast<int>(pressed)); },
                  error);
}
