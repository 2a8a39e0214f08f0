// SPDX-License-Identifier: GPL-3.0-or-later
#include <IOKit/IOAsyncPort.h>
#include <IOKit/IOUserClient.h>

#include <map>
#include <mutex>

namespace {

struct PortTable {
    std::mutex mutex;
    std::map<mach_port_t, IOAsyncPort*> ports;
    mach_port_t lastName = MACH_PORT_NULL;
};

PortTable& portTable()
{
    static PortTable table;
    return table;
}

} // namespace

mach_port_t IOAsyncPort::registerPort(IOAsyncPort* port)
{
    if (!port)
        return MACH_PORT_NULL;
    PortTable& table = portTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    mach_port_t name = ++table.lastName;
    table.ports.emplace(name, port);
    return name;
}

void IOAsyncPort::unregisterPort(mach_port_t name)
{
    PortTable& table = portTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.ports.erase(name);
}

IOReturn IOAsyncPort::send(const OSAsyncReference64 reference, IOReturn result,
                           const io_user_reference_t* args, UInt32 numArgs)
{
    if (!reference || numArgs > kMaxAsyncArgs || (numArgs && !args))
        return kIOReturnBadArgument;
    // Word 0 carries the port name in its low 32 bits, as setAsyncReference64 put it.
    mach_port_t name = (mach_port_t)reference[kIOAsyncReservedIndex];
    PortTable& table = portTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.ports.find(name);
    if (name == MACH_PORT_NULL || it == table.ports.end())
        return kIOReturnNotOpen;
    it->second->deliver(reference, result, args, numArgs);
    return kIOReturnSuccess;
}
