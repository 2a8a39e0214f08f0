// SPDX-License-Identifier: GPL-3.0-or-later
// Seeded random requests on a raw connection to platformd: external methods
// of every shape, memory types, notification ports, service requests and
// datagrams that break the protocol, each answer checked against the one
// DriverModel allows. Beside them, requests of the host's kind through the
// platform's IOKit calls, checked the same way.
#pragma once

#include "DriverModel.h"
#include "PlatformProtocol.h"
#include "RawConnection.h"
#include "RequestDice.h"

#include <CoreGraphics/CGError.h>
#include <IOKit/IOKitLib.h>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// An answer that does not match: the reason, for the failure message.
using Fault = std::optional<std::string>;

std::string Hex(uint64_t value);
std::string Statuses(const std::vector<IOReturn>& statuses);

// The main display and one per framebuffer.
inline constexpr uint32_t kMainDisplay = 1;
inline constexpr uint32_t kFirstVirtualDisplay = 2;
inline constexpr uint32_t kFirstModelNumber = 0x6638;

// The main display at the origin and the virtual displays to its right in
// framebuffer order, tops aligned, each as large as a display can be.
Fault LayoutFault(const std::vector<skervalin::protocol::DisplayRecord>& displays);

class RandomRequests {
public:
    RandomRequests(std::string socketPath, uint64_t seed);

    // Connects the raw client and looks the driver up.
    Fault start();
    // One request of the raw client (a few for some kinds). The client
    // opens its user client when it has none, now and then.
    Fault rawRequest();
    // A request of the host's kind on `connect`, a connection of its own,
    // through the platform's IOKit calls: its answers must be the model's,
    // whatever the raw client did.
    Fault hostRequest(io_connect_t connect);
    // What arrived at the raw clients' notification ports: cursor
    // notifications only, each carrying a callback and reference that a
    // client registered.
    Fault notifications();
    // The raw client goes as a killed host does.
    Fault drop();

    bool chance(double probability) { return dice_.chance(probability); }
    DriverModel& model() { return model_; }
    // The last requests, one a line, for a failure message.
    std::string recentRequests() const;

private:
    using Op = skervalin::protocol::Op;
    using CallMethodRequest = skervalin::protocol::CallMethodRequest;

    // One raw connection's life: what the model knows of its client.
    struct Raw {
        std::unique_ptr<RawConnection> connection;
        ModelClient client;
        bool open = false;
    };

    void reconnect();
    void note(const std::string& description);
    // The reply to what was just sent, its header checked against the request.
    Fault reply(RawConnection::Received& received, Op op, uint32_t sequence,
                const std::vector<IOReturn>& statuses, IOReturn* status = nullptr);
    Fault expectStatus(Op op, uint32_t sequence, IOReturn status);
    // platformd lets go of the connection: its client has ended by then.
    Fault expectEnd();

    // --- external methods ---
    Fault callMethod(CallMethodRequest request, const std::vector<unsigned char>& structureInput);
    // A successful call's reply: exactly the outputs the method has.
    static Fault callOutputs(const std::vector<unsigned char>& bytes, uint32_t selector, const ModelAnswer& answer);
    // Positions and sizes in the low 32 bits, visibility 0 or 1.
    static Fault CursorWords(uint32_t selector, const uint64_t* words);
    // A call of the right shape, with arguments drawn to reach every branch.
    Fault wellShapedCall();
    // Counts and sizes near the right ones or anywhere in the platform's
    // limits, on known and unknown selectors.
    Fault misshapenCall();
    // Calls the socket itself must refuse: counts beyond its limits, a
    // datagram that is not as long as the request says.
    Fault brokenCall();
    // Enough modes in a row to run past the table's end.
    Fault fillTable();

    // --- memory, notification ports, the service ---
    Fault mapMemory();
    // The memory comes as a descriptor nobody can write through, whatever
    // flags the caller asked for.
    static Fault mappedArea(const RawConnection::Received& received, uint32_t type);
    Fault notificationPort();
    Fault lookUp(const char* name, IOReturn expected, bool terminated = true);
    Fault openService(uint64_t entry, IOReturn expected);
    Fault serviceRequest();

    // --- the display system, ops nobody serves, broken datagrams ---
    Fault otherOp();
    // While requests come, the list may lag behind them, but it is always
    // laid out as it must be.
    Fault getDisplays();
    Fault garbage();

    std::string socketPath_;
    Dice dice_;
    DriverModel model_;
    Raw raw_;
    ModelClient host_;
    uint32_t sequence_ = 0;
    uint64_t entryId_ = 0;
    std::vector<skervalin::protocol::UniqueFd> ports_; // the receiving ends of the ports handed over
    std::set<std::pair<uint64_t, uint64_t>> callbacks_;
    std::deque<std::string> recent_;
};
