// SPDX-License-Identifier: GPL-3.0-or-later
#include "MutterDisplayConfig.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";

// Each reader returns a negative errno on a reply of another shape.
#define TRY(expression)             \
    do {                            \
        const int r_ = (expression); \
        if (r_ < 0)                 \
            return r_;              \
    } while (0)

int ReadIdentity(sd_bus_message* m, MutterMonitor& monitor)
{
    const char *connector, *vendor, *product, *serial;
    TRY(sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial));
    monitor.connector = connector;
    monitor.vendor = vendor;
    monitor.product = product;
    monitor.serial = serial;
    return 0;
}

// a{sv}: whether "is-current" is true.
int ReadIsCurrent(sd_bus_message* m, bool& current)
{
    current = false;
    TRY(sd_bus_message_enter_container(m, 'a', "{sv}"));
    for (;;) {
        int r = sd_bus_message_enter_container(m, 'e', "sv");
        TRY(r);
        if (r == 0)
            break;
        const char* key;
        TRY(sd_bus_message_read(m, "s", &key));
        if (std::strcmp(key, "is-current") == 0 && sd_bus_message_verify_type(m, 'v', "b") > 0) {
            int value = 0;
            TRY(sd_bus_message_read(m, "v", "b", &value));
            current = value != 0;
        } else {
            TRY(sd_bus_message_skip(m, "v"));
        }
        TRY(sd_bus_message_exit_container(m));
    }
    return sd_bus_message_exit_container(m);
}

int ReadMonitor(sd_bus_message* m, MutterMonitor& monitor)
{
    TRY(ReadIdentity(m, monitor));
    TRY(sd_bus_message_enter_container(m, 'a', "(siiddada{sv})"));
    for (;;) {
        int r = sd_bus_message_enter_container(m, 'r', "siiddada{sv}");
        TRY(r);
        if (r == 0)
            break;
        const char* id;
        int width, height;
        double refresh, preferredScale;
        TRY(sd_bus_message_read(m, "siidd", &id, &width, &height, &refresh, &preferredScale));
        TRY(sd_bus_message_skip(m, "ad"));
        bool current = false;
        TRY(ReadIsCurrent(m, current));
        if (current) {
            monitor.width = width;
            monitor.height = height;
        }
        TRY(sd_bus_message_exit_container(m));
    }
    TRY(sd_bus_message_exit_container(m));
    return sd_bus_message_skip(m, "a{sv}");
}

int ReadLogicalMonitor(sd_bus_message* m, MutterLogicalMonitor& logical)
{
    int primary = 0;
    TRY(sd_bus_message_read(m, "iidub", &logical.x, &logical.y, &logical.scale, &logical.transform, &primary));
    logical.primary = primary != 0;
    TRY(sd_bus_message_enter_container(m, 'a', "(ssss)"));
    for (;;) {
        MutterMonitor identity;
        if (sd_bus_message_at_end(m, false) > 0)
            break;
        TRY(ReadIdentity(m, identity));
        logical.connectors.push_back(identity.connector);
    }
    TRY(sd_bus_message_exit_container(m));
    return sd_bus_message_skip(m, "a{sv}");
}

int ReadState(sd_bus_message* m, MutterDisplayState& state)
{
    TRY(sd_bus_message_read(m, "u", &state.serial));
    TRY(sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})"));
    for (;;) {
        int r = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}");
        TRY(r);
        if (r == 0)
            break;
        TRY(ReadMonitor(m, state.monitors.emplace_back()));
        TRY(sd_bus_message_exit_container(m));
    }
    TRY(sd_bus_message_exit_container(m));
    TRY(sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})"));
    for (;;) {
        int r = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}");
        TRY(r);
        if (r == 0)
            break;
        TRY(ReadLogicalMonitor(m, state.logicalMonitors.emplace_back()));
        TRY(sd_bus_message_exit_container(m));
    }
    return sd_bus_message_exit_container(m);
}

#undef TRY

} // namespace

const MutterMonitor* MutterDisplayState::monitor(const std::string& connector) const
{
    auto it = std::find_if(monitors.begin(), monitors.end(),
                           [&](const MutterMonitor& m) { return m.connector == connector; });
    return it == monitors.end() ? nullptr : &*it;
}

const MutterLogicalMonitor* MutterDisplayState::placement(const std::string& connector) const
{
    for (const MutterLogicalMonitor& logical : logicalMonitors)
        if (std::find(logical.connectors.begin(), logical.connectors.end(), connector) != logical.connectors.end())
            return &logical;
    return nullptr;
}

bool ReadMutterDisplayState(DBusConnection& bus, MutterDisplayState& state, std::string& error)
{
    MutterDisplayState read;
    if (!bus.call(kDisplayConfig, kDisplayConfigPath, kDisplayConfig, "GetCurrentState", nullptr,
                  [&read](sd_bus_message* reply) { return ReadState(reply, read); }, error))
        return false;
    state = std::move(read);
    return true;
}
