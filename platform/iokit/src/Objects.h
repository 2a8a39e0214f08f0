// SPDX-License-Identifier: GPL-3.0-or-later
// The objects a handle names: services found by lookup, open user-client
// connections with their mappings, and notification ports.
#pragma once

#include "PlatformConnection.h"

#include <IOKit/IOKitLib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace skervalin::iokit {

struct ServiceObject {
    uint64_t entryId;
};

struct Mapping {
    uint32_t memoryType;
    mach_vm_address_t address; // what the caller got
    void* base;                // page-aligned start of the mmap
    size_t length;             // of the mmap
};

struct UserClient {
    explicit UserClient(std::unique_ptr<Connection> c) : connection(std::move(c)) {}
    ~UserClient();

    std::unique_ptr<Connection> connection;
    std::mutex mappingsLock;
    std::vector<Mapping> mappings;
};

// The sending end of a port, handed to platformd by each registration.
struct PortObject {
    std::shared_ptr<const protocol::UniqueFd> sendEnd;
};

// An interest in a service: a connection to platformd of its own, which
// carries no requests and is only watched. It hangs up when platformd goes,
// and every service with it.
struct InterestObject {
    std::shared_ptr<const Connection> connection;
    io_service_t service;
    IOServiceInterestCallback callback;
    void* refCon;
};

using Object = std::variant<ServiceObject, std::shared_ptr<UserClient>, PortObject, InterestObject>;

io_object_t AddObject(Object object);
// The object of type T the handle names, or nothing.
template <class T>
std::optional<T> FindObject(io_object_t handle);
// The same, and the handle is gone.
template <class T>
std::optional<T> TakeObject(io_object_t handle);

inline constexpr mach_port_t kTaskSelf = 0x103;

} // namespace skervalin::iokit
