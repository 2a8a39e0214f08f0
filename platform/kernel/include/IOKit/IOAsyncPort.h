// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide table of notification ports behind sendAsyncResult64.
//
// Seam for the platform: platformd registers one IOAsyncPort per notification
// port a host creates and tells the host the name; the host passes the name to
// registerNotificationPort and in asynchronous references. A send to a name
// that is not (or no longer) registered answers kIOReturnNotOpen. Names are
// never reused, so a stale name cannot reach a newer port.
#pragma once

#include <IOKit/IOTypes.h>

class IOAsyncPort {
public:
    virtual ~IOAsyncPort() = default;

    // Called on the sending thread, with the table locked: it must not
    // register or unregister ports, and should only queue the message.
    // reference[1] is the callback address, reference[2] its reference.
    virtual void deliver(const OSAsyncReference64 reference, IOReturn result,
                         const io_user_reference_t* args, UInt32 numArgs) = 0;

    static mach_port_t registerPort(IOAsyncPort* port);
    static void unregisterPort(mach_port_t name);

    // Delivers to the port named in reference[0].
    static IOReturn send(const OSAsyncReference64 reference, IOReturn result,
                         const io_user_reference_t* args, UInt32 numArgs);
};
