// SPDX-License-Identifier: GPL-3.0-or-later
// The one gate that serialises entry into driver code. The driver takes no
// locks of its own, so the platform holds this gate for every call into it:
// every external method, user-client open, close and clientDied, memory
// requests, and every framebuffer operation the display system makes
// (enableController through open(), modes, attributes, aperture, cursor).
// Listener and async-port callbacks run inside those calls, with the gate
// held. The gate is recursive, so a callback that calls back into the driver
// does not deadlock; a callback should still rather queue its work.
//
//   IOKernelGate::Hold hold;                 // scoped
//   std::lock_guard<IOKernelGate> lock(gate); // or as a BasicLockable
#pragma once

class IOKernelGate {
public:
    static void lock();
    static void unlock();
    static bool try_lock();

    class Hold {
    public:
        Hold() { IOKernelGate::lock(); }
        ~Hold() { IOKernelGate::unlock(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };
};
