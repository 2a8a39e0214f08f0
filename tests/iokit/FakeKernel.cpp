// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeKernel.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace skervalin::server;

// On entry the output counts hold the caller's room, on return the amount written, which is the
// smaller of input and room. Scalars {1, 41} with room for 4 give {2, 42} and a count of 2; a
// scalar of all ones wraps to 0.
IOReturn FakeKernel::Echo(ClientId, MethodArguments& arguments)
{
    uint32_t scalars = std::min(arguments.scalarInputCount, arguments.scalarOutputCount);
    for (uint32_t i = 0; i < scalars; ++i)
        arguments.scalarOutput[i] = arguments.scalarInput[i] + 1;
    arguments.scalarOutputCount = scalars;
    uint32_t bytes = std::min(arguments.structureInputSize, arguments.structureOutputSize);
    auto* in = static_cast<const unsigned char*>(arguments.structureInput);
    auto* out = static_cast<unsigned char*>(arguments.structureOutput);
    for (uint32_t i = 0; i < bytes; ++i)
        out[i] = in[bytes - 1 - i];
    arguments.structureOutputSize = bytes;
    return kIOReturnSuccess;
}

FakeKernel::FakeKernel() : method_(Echo) {}

// Pointers handed out by addMemory end here with the mappings.
FakeKernel::~FakeKernel()
{
    for (auto& [type, memory] : memory_) {
        munmap(memory.writable, memory.fileSize);
        close(memory.descriptor);
    }
}

void FakeKernel::setMethod(Method method)
{
    std::lock_guard guard(lock_);
    method_ = std::move(method);
}

// The offset and length are recorded without a check against fileSize, so a test can describe an
// area its file does not hold. MAP_SHARED makes later writes through the returned pointer visible
// in other shared mappings of the file.
unsigned char* FakeKernel::addMemory(uint32_t type, size_t fileSize, uint64_t offset, uint64_t length)
{
    int descriptor = memfd_create("fake-kernel", MFD_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    EXPECT_EQ(ftruncate(descriptor, (off_t)fileSize), 0);
    void* writable = mmap(nullptr, fileSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    EXPECT_NE(writable, MAP_FAILED);
    std::lock_guard guard(lock_);
    memory_[type] = {descriptor, offset, length, static_cast<unsigned char*>(writable), fileSize};
    return static_cast<unsigned char*>(writable);
}

// The predicate runs with lock_ held and must not call back into clients() or another method that
// locks.
bool FakeKernel::waitFor(const std::function<bool(const std::map<ClientId, Client>&)>& predicate)
{
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return predicate(clients_); });
}

std::map<FakeKernel::ClientId, FakeKernel::Client> FakeKernel::clients()
{
    std::lock_guard guard(lock_);
    return clients_;
}

IOReturn FakeKernel::fire(ClientId client, const uint64_t reference[8], IOReturn result,
                          const std::vector<uint64_t>& arguments)
{
    // The copy keeps the socket alive if the client ends meanwhile, and lets the send run without
    // lock_.
    std::shared_ptr<NotificationSocket> port;
    {
        std::lock_guard guard(lock_);
        port = clients_.at(client).port;
    }
    if (!port)
        return kIOReturnNotAttached;
    return port->sendAsyncResult(reference, result, arguments.data(), (uint32_t)arguments.size());
}

uint64_t FakeKernel::lookupService(const char* className)
{
    return serviceClass == className ? kTestServiceId : 0;
}

IOReturn FakeKernel::openClient(uint64_t entryId, uint32_t type, const PeerCredentials& task,
                                ClientId* client)
{
    if (entryId != kTestServiceId)
        return kIOReturnNotFound;
    if (type != 0)
        return kIOReturnUnsupported;
    // Ids start at 1 and are not reused, and ended clients keep their record, so a test can still
    // see how each one ended.
    std::lock_guard guard(lock_);
    *client = nextClient_++;
    Client record;
    record.task = task;
    record.type = type;
    clients_[*client] = record;
    changed_.notify_all();
    return kIOReturnSuccess;
}

IOReturn FakeKernel::callMethod(ClientId client, MethodArguments& arguments)
{
    // Copied so that the scripted method runs without lock_: several calls can be in it at once,
    // and it may use this object itself.
    Method method;
    {
        std::lock_guard guard(lock_);
        method = method_;
    }
    return method(client, arguments);
}

IOReturn FakeKernel::memoryForType(ClientId, uint32_t type, uint32_t, MemoryArea* area)
{
    std::lock_guard guard(lock_);
    auto found = memory_.find(type);
    if (found == memory_.end())
        return kIOReturnError;
    // A duplicate, because memory_ keeps its own descriptor for later calls and closes it in the
    // destructor.
    area->descriptor.reset(dup(found->second.descriptor));
    area->offset = found->second.offset;
    area->length = found->second.length;
    return kIOReturnSuccess;
}

IOReturn FakeKernel::setNotificationPort(ClientId client, uint32_t, std::shared_ptr<NotificationSocket> port,
                                         uint64_t reference)
{
    // A null port removes the registration.
    std::lock_guard guard(lock_);
    clients_.at(client).port = std::move(port);
    clients_.at(client).portReference = reference;
    changed_.notify_all();
    return kIOReturnSuccess;
}

// `how` picks the flag, closed or died. The record stays in clients_, but its port reference is
// dropped, so fire answers kIOReturnNotAttached from then on.
void FakeKernel::end(ClientId client, bool Client::*how)
{
    std::lock_guard guard(lock_);
    clients_.at(client).*how = true;
    clients_.at(client).port.reset();
    changed_.notify_all();
}

IOReturn FakeKernel::closeClient(ClientId client)
{
    end(client, &Client::closed);
    return kIOReturnSuccess;
}

void FakeKernel::clientDied(ClientId client)
{
    end(client, &Client::died);
}

FakePlatform::FakePlatform()
{
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    std::string pattern = std::filesystem::temp_directory_path() / "skervalin-iokit-XXXXXX";
    directory_ = mkdtemp(pattern.data());
    socketPath_ = directory_ + "/platformd.sock";
    setenv("SKERVALIN_PLATFORM_SOCKET", socketPath_.c_str(), 1);
    std::string error;
    server_ = PlatformServer::Create(kernel, {socketPath_, {}}, nullptr, &error);
    EXPECT_TRUE(server_) << error;
    if (server_)
        server_->start();
}

FakePlatform::~FakePlatform()
{
    // Stopped before rmdir, which removes only an empty directory.
    server_.reset();
    unsetenv("SKERVALIN_PLATFORM_SOCKET");
    rmdir(directory_.c_str());
}
