// SPDX-License-Identifier: GPL-3.0-or-later
#include "Objects.h"

#include <sys/mman.h>

#include <unordered_map>

namespace skervalin::iokit {

namespace {

std::mutex tableLock;
std::unordered_map<io_object_t, Object> table;
// Handles are not reused soon, so a stale one fails instead of naming a
// newer object.
io_object_t nextHandle = 0x1003;

} // namespace

UserClient::~UserClient()
{
    for (const Mapping& mapping : mappings)
        munmap(mapping.base, mapping.length);
}

io_object_t AddObject(Object object)
{
    std::lock_guard guard(tableLock);
    io_object_t handle;
    do {
        handle = nextHandle;
        nextHandle += 4;
    } while (handle == IO_OBJECT_NULL || handle == kTaskSelf || table.count(handle));
    table.emplace(handle, std::move(object));
    return handle;
}

template <class T>
std::optional<T> Lookup(io_object_t handle, bool remove)
{
    std::lock_guard guard(tableLock);
    auto found = table.find(handle);
    if (found == table.end() || !std::holds_alternative<T>(found->second))
        return std::nullopt;
    T object = std::get<T>(found->second);
    if (remove)
        table.erase(found);
    return object;
}

template <class T>
std::optional<T> FindObject(io_object_t handle)
{
    return Lookup<T>(handle, false);
}

template <class T>
std::optional<T> TakeObject(io_object_t handle)
{
    return Lookup<T>(handle, true);
}

template std::optional<ServiceObject> FindObject(io_object_t);
template std::optional<std::shared_ptr<UserClient>> FindObject(io_object_t);
template std::optional<PortObject> FindObject(io_object_t);
template std::optional<ServiceObject> TakeObject(io_object_t);
template std::optional<std::shared_ptr<UserClient>> TakeObject(io_object_t);
template std::optional<PortObject> TakeObject(io_object_t);
template std::optional<InterestObject> FindObject(io_object_t);
template std::optional<InterestObject> TakeObject(io_object_t);

} // namespace skervalin::iokit
