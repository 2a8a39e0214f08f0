// SPDX-License-Identifier: GPL-3.0-or-later
// User-space IOKit against platformd's socket server, over a real socket,
// with a scripted kernel behind the server.
#include "ChildProcess.h"
#include "FakeKernel.h"
#include "PlatformProtocol.h"

#include <IOKit/IOKitLib.h>
#include <IOKit/IOMessage.h>
#include <IOKit/IONotificationPortQt.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstring>
#include <thread>

using namespace skervalin::server;

namespace {

// Each call yields a handle that the caller releases; without a match it is IO_OBJECT_NULL.
io_service_t FindTestService()
{
    return IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kTestServiceClass));
}

// The service handle is released as soon as the connection exists, since the tests go on with the
// connection alone. A failed open fails the test.
io_connect_t OpenTestService()
{
    io_service_t service = FindTestService();
    io_connect_t connect = IO_OBJECT_NULL;
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connect), kIOReturnSuccess);
    IOObjectRelease(service);
    return connect;
}

bool IsMapped(const void* address)
{
    // msync wants a page-aligned address, so the low bits are cleared: with 4096-byte pages 0x7064
    // becomes 0x7000. It fails on a page that is not mapped.
    long page = sysconf(_SC_PAGESIZE);
    void* start = reinterpret_cast<void*>((uintptr_t)address & ~(uintptr_t)(page - 1));
    return msync(start, (size_t)page, MS_ASYNC) == 0;
}

class IOKitTest : public ::testing::Test {
protected:
    FakePlatform platform;
    FakeKernel& kernel = platform.kernel;
};

// --- finding and opening ---

TEST_F(IOKitTest, LookupFindsOnlyRegisteredClasses)
{
    io_service_t service = FindTestService();
    EXPECT_NE(service, IO_OBJECT_NULL);
    EXPECT_EQ(IOObjectRelease(service), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(service), kIOReturnBadArgument);

    EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("OtherService")),
              IO_OBJECT_NULL);
    EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, nullptr), IO_OBJECT_NULL);
}

TEST_F(IOKitTest, LookupWithoutPlatformdFindsNothing)
{
    // Two ways to be without a server: here the socket path is still set but its server has
    // stopped, below the path names no socket at all.
    platform.stop();
    EXPECT_EQ(FindTestService(), IO_OBJECT_NULL);
    setenv("SKERVALIN_PLATFORM_SOCKET", "/nonexistent/platformd.sock", 1);
    EXPECT_EQ(FindTestService(), IO_OBJECT_NULL);
}

TEST_F(IOKitTest, OpenRecordsTheTaskAndCloseEndsTheClient)
{
    io_connect_t connect = OpenTestService();
    ASSERT_NE(connect, IO_OBJECT_NULL);
    auto clients = kernel.clients();
    ASSERT_EQ(clients.size(), 1u);
    const FakeKernel::Client& client = clients.begin()->second;
    // Client and server share this process, so the recorded task must be our own.
    EXPECT_EQ(client.task.pid, getpid());
    EXPECT_EQ(client.task.uid, geteuid());
    EXPECT_EQ(client.type, 0u);

    EXPECT_EQ(IOServiceClose(connect), kIOReturnSuccess);
    ASSERT_TRUE(kernel.waitFor([](auto& all) { return all.begin()->second.closed; }));
    EXPECT_FALSE(kernel.clients().begin()->second.died);
    // The handle is gone with the connection.
    EXPECT_EQ(IOConnectCallScalarMethod(connect, 0, nullptr, 0, nullptr, nullptr), kIOReturnBadArgument);
    EXPECT_EQ(IOServiceClose(connect), kIOReturnBadArgument);
}

TEST_F(IOKitTest, OpenFailuresLeaveNoConnection)
{
    io_service_t service = FindTestService();
    // A stale value, to show that a failed open writes IO_OBJECT_NULL over it.
    io_connect_t connect = 77;
    // Three refusals: FakeKernel opens only type 0, the task must be the caller's own, and the
    // service handle must be one the lookup gave out.
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 1, &connect), kIOReturnUnsupported);
    EXPECT_EQ(connect, IO_OBJECT_NULL);
    EXPECT_EQ(IOServiceOpen(service, mach_task_self() + 1, 0, &connect), kIOReturnBadArgument);
    EXPECT_EQ(IOServiceOpen(service + 1, mach_task_self(), 0, &connect), kIOReturnBadArgument);
    EXPECT_TRUE(kernel.clients().empty());
    IOObjectRelease(service);
}

// --- external methods ---

TEST_F(IOKitTest, MethodCallCarriesScalarsAndStructuresBothWays)
{
    // Filled by the scripted method and read after the call, so only its plain counts may be used
    // by then.
    MethodArguments seen{};
    kernel.setMethod([&](FakeKernel::ClientId client, MethodArguments& arguments) {
        seen = arguments;
        seen.scalarInput = nullptr; // only valid during the call
        return FakeKernel::Echo(client, arguments);
    });
    io_connect_t connect = OpenTestService();
    // Echo adds one to each: 1 gives 2, all ones wraps to 0, 41 gives 42.
    uint64_t input[3] = {1, 0xFFFFFFFFFFFFFFFFull, 41};
    const char text[] = "abcdef";
    // Room for four against three inputs: the last 9 must survive.
    uint64_t output[4] = {9, 9, 9, 9};
    uint32_t outputCount = 4;
    char reversed[16] = {};
    size_t reversedSize = sizeof(reversed);
    // Six bytes leave out the terminating zero of `text`, so the reversed structure is "fedcba"
    // with nothing in front.
    ASSERT_EQ(IOConnectCallMethod(connect, 7, input, 3, text, 6, output, &outputCount, reversed,
                                  &reversedSize),
              kIOReturnSuccess);

    EXPECT_EQ(seen.selector, 7u);
    EXPECT_EQ(seen.scalarInputCount, 3u);
    EXPECT_EQ(seen.structureInputSize, 6u);
    // The method sees the caller's room, which the platform checks exactly.
    EXPECT_EQ(outputCount, 3u);
    EXPECT_EQ(output[0], 2u);
    EXPECT_EQ(output[1], 0u);
    EXPECT_EQ(output[2], 42u);
    EXPECT_EQ(output[3], 9u);
    EXPECT_EQ(reversedSize, 6u);
    EXPECT_EQ(std::string(reversed, 6), "fedcba");
    IOServiceClose(connect);
}

TEST_F(IOKitTest, MethodSeesTheRoomTheCallerGave)
{
    uint32_t scalarRoom = 0, structureRoom = 0;
    // Takes the counts as they arrive and leaves them alone; three scalars and 40 bytes are the
    // room offered below.
    kernel.setMethod([&](FakeKernel::ClientId, MethodArguments& arguments) {
        scalarRoom = arguments.scalarOutputCount;
        structureRoom = arguments.structureOutputSize;
        return kIOReturnSuccess;
    });
    io_connect_t connect = OpenTestService();
    uint64_t output[3];
    uint32_t outputCount = 3;
    unsigned char record[40];
    size_t recordSize = sizeof(record);
    ASSERT_EQ(IOConnectCallMethod(connect, 5, nullptr, 0, nullptr, 0, output, &outputCount, record,
                                  &recordSize),
              kIOReturnSuccess);
    EXPECT_EQ(scalarRoom, 3u);
    EXPECT_EQ(structureRoom, 40u);
    IOServiceClose(connect);
}

// A status word that is not success (a state query answering 3, a refused
// argument) comes back unchanged and without outputs, so the caller's
// buffers stay as they were even when the method wrote into its own.
TEST_F(IOKitTest, FailedCallLeavesOutputsUntouched)
{
    for (IOReturn answer : {(IOReturn)3, kIOReturnBadArgument}) {
        kernel.setMethod([answer](FakeKernel::ClientId, MethodArguments& arguments) {
            // Writes into the method's own buffers first, so that bytes passed on despite the
            // status would replace the 0xAA fill.
            std::memset(arguments.structureOutput, 0x11, arguments.structureOutputSize);
            arguments.scalarOutput[0] = 0x22;
            return answer;
        });
        io_connect_t connect = OpenTestService();
        uint64_t output[1] = {0xAA};
        uint32_t outputCount = 1;
        unsigned char record[40];
        std::memset(record, 0xAA, sizeof(record));
        size_t recordSize = sizeof(record);
        EXPECT_EQ(IOConnectCallMethod(connect, 5, nullptr, 0, nullptr, 0, output, &outputCount,
                                      record, &recordSize),
                  answer);
        EXPECT_EQ(output[0], 0xAAu);
        EXPECT_EQ(outputCount, 1u);
        EXPECT_EQ(recordSize, 40u);
        for (unsigned char byte : record)
            ASSERT_EQ(byte, 0xAA);
        IOServiceClose(connect);
    }
}

// Sixteen scalars and 4096 bytes in each direction are the most a call may carry; the next test
// goes one beyond each.
TEST_F(IOKitTest, CallsAtThePlatformLimitsRoundTrip)
{
    io_connect_t connect = OpenTestService();
    uint64_t input[16];
    for (int i = 0; i < 16; ++i)
        input[i] = 100 + i;
    std::vector<unsigned char> structure(4096);
    // The pattern repeats every 256 bytes, so the ends differ: index 0 holds 0 and index 4095
    // holds 255, which shows the reversal.
    for (size_t i = 0; i < structure.size(); ++i)
        structure[i] = (unsigned char)i;
    uint64_t output[16];
    uint32_t outputCount = 16;
    std::vector<unsigned char> back(4096);
    size_t backSize = back.size();
    ASSERT_EQ(IOConnectCallMethod(connect, 0, input, 16, structure.data(), structure.size(), output,
                                  &outputCount, back.data(), &backSize),
              kIOReturnSuccess);
    EXPECT_EQ(outputCount, 16u);
    EXPECT_EQ(output[15], 116u);
    ASSERT_EQ(backSize, 4096u);
    EXPECT_EQ(back[0], structure[4095]);
    EXPECT_EQ(back[4095], structure[0]);
    IOServiceClose(connect);
}

TEST_F(IOKitTest, CallsBeyondTheLimitsAreRefusedBeforeTheKernel)
{
    std::atomic<int> calls{0};
    kernel.setMethod([&](FakeKernel::ClientId, MethodArguments&) {
        ++calls;
        return kIOReturnSuccess;
    });
    io_connect_t connect = OpenTestService();
    // One over each limit; every call below breaks a single rule, so each refusal has one cause.
    uint64_t scalars[17] = {};
    std::vector<unsigned char> structure(4097);
    uint32_t tooMany = 17;
    size_t tooBig = 4097;
    uint32_t one = 1;
    EXPECT_EQ(IOConnectCallMethod(connect, 0, scalars, 17, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              kIOReturnBadArgument);
    EXPECT_EQ(IOConnectCallMethod(connect, 0, nullptr, 0, structure.data(), 4097, nullptr, nullptr,
                                  nullptr, nullptr),
              kIOReturnBadArgument);
    EXPECT_EQ(IOConnectCallMethod(connect, 0, nullptr, 0, nullptr, 0, scalars, &tooMany, nullptr, nullptr),
              kIOReturnBadArgument);
    EXPECT_EQ(IOConnectCallMethod(connect, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                                  structure.data(), &tooBig),
              kIOReturnBadArgument);
    // A count without a buffer is refused as well, for input here and for output next.
    EXPECT_EQ(IOConnectCallMethod(connect, 0, nullptr, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              kIOReturnBadArgument);
    EXPECT_EQ(IOConnectCallMethod(connect, 0, nullptr, 0, nullptr, 0, nullptr, &one, nullptr, nullptr),
              kIOReturnBadArgument);
    EXPECT_EQ(calls, 0);
    IOServiceClose(connect);
}

TEST_F(IOKitTest, OneConnectionServesManyThreads)
{
    io_connect_t connect = OpenTestService();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (uint64_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (uint64_t i = 0; i < 200; ++i) {
                // Thread number above, round below, so no two inputs are equal: thread 3 in round
                // 5 sends 0x300000005 and expects 0x300000006. Another thread's answer would count
                // as wrong.
                uint64_t input = (t << 32) | i, output = 0;
                uint32_t count = 1;
                if (IOConnectCallScalarMethod(connect, 0, &input, 1, &output, &count) != kIOReturnSuccess
                    || output != input + 1)
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    IOServiceClose(connect);
}

TEST_F(IOKitTest, SixtyFourClientsAtOnce)
{
    constexpr int kClients = 64;
    // Passed twice by each thread: the first time holds back the calls until all 64 connections
    // are open, the second holds back the closes until all calls are done.
    std::barrier allOpen(kClients);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < kClients; ++t)
        threads.emplace_back([&, t] {
            io_connect_t connect = OpenTestService();
            allOpen.arrive_and_wait();
            for (uint64_t i = 0; i < 50; ++i) {
                // Distinct for each thread, as 50 rounds stay below the step of 1000: thread 2 in
                // round 7 sends 2007.
                uint64_t input = t * 1000 + i, output = 0;
                uint32_t count = 1;
                if (IOConnectCallScalarMethod(connect, 0, &input, 1, &output, &count) != kIOReturnSuccess
                    || output != input + 1)
                    ++wrong;
            }
            allOpen.arrive_and_wait();
            IOServiceClose(connect);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    // Read without waiting: every IOServiceClose has returned by now, and each record must show
    // it. Closed clients stay listed, hence 64.
    auto clients = kernel.clients();
    EXPECT_EQ(clients.size(), (size_t)kClients);
    for (auto& [id, client] : clients)
        EXPECT_TRUE(client.closed && !client.died) << id;
}

// --- the end of a task ---

TEST_F(IOKitTest, KilledTaskDiesAndOthersCarryOn)
{
    io_connect_t mine = OpenTestService();
    ChildProcess child(SKERVALIN_BINARY_DIR "/tests/iokit_test_client", {kTestServiceClass},
                       {{"SKERVALIN_PLATFORM_SOCKET", platform.socketPath()}});
    // The kill must come after the child's open, which its "ready" line stands for here.
    ASSERT_EQ(child.readLine(), "ready");
    // Copied now, because stop resets the pid in `child` to -1.
    pid_t pid = child.pid();
    child.stop(SIGKILL);

    // Its client, recorded with its pid, died without being closed.
    ASSERT_TRUE(kernel.waitFor([pid](auto& all) {
        // Our own client is in the map too, so the child's is picked by pid; it passes only if
        // marked died and not closed.
        for (auto& [id, client] : all)
            if (client.task.pid == pid)
                return client.died && !client.closed;
        return false;
    }));

    uint64_t input = 5, output = 0;
    uint32_t count = 1;
    EXPECT_EQ(IOConnectCallScalarMethod(mine, 0, &input, 1, &output, &count), kIOReturnSuccess);
    EXPECT_EQ(output, 6u);
    IOServiceClose(mine);
}

TEST_F(IOKitTest, StoppingTheServerEndsOpenClientsAsDied)
{
    io_connect_t connect = OpenTestService();
    platform.stop();
    // Read without a wait, so the clients must have been ended by the time stop returns.
    auto clients = kernel.clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_TRUE(clients.begin()->second.died);
    // The connection is gone; calls fail with a status, not a hang or a crash.
    EXPECT_EQ(IOConnectCallScalarMethod(connect, 0, nullptr, 0, nullptr, nullptr), kIOReturnIPCError);
    // The handle itself is still known here, so the answer is an IPC error and not the
    // kIOReturnBadArgument of a handle already closed.
    EXPECT_EQ(IOServiceClose(connect), kIOReturnIPCError);
}

// --- memory ---

class MemoryTest : public IOKitTest {
protected:
    // Three pages with the area starting off a page boundary.
    static constexpr size_t kFileSize = 3 * 4096;
    // 4196, 100 bytes into the second page. With 5000 bytes the area ends at 9196, inside the
    // third page, so it crosses a page boundary and fits the 12288-byte file.
    static constexpr uint64_t kOffset = 4096 + 100;
    static constexpr uint64_t kLength = 5000;
};

TEST_F(MemoryTest, MappingShowsTheKernelsWritesAtTheRightOffsets)
{
    // Covers the whole file and is indexed by file offset, while `mapped` starts at the area:
    // kernelSide[4196] and mapped[0] are one byte.
    unsigned char* kernelSide = kernel.addMemory(0, kFileSize, kOffset, kLength);
    io_connect_t connect = OpenTestService();
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory(connect, 0, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    EXPECT_EQ(size, kLength);
    // volatile makes each check read the memory again, since the writes go through another
    // address.
    auto* mapped = reinterpret_cast<volatile unsigned char*>(address);

    // Written after the mapping was made: it is the same memory, not a copy.
    kernelSide[kOffset] = 0x5A;
    // Offset 8291, already in the third page; the last write is at 9195, the final byte of the
    // area.
    kernelSide[kOffset + 4095] = 0x6B;
    kernelSide[kOffset + kLength - 1] = 0x7C;
    EXPECT_EQ(mapped[0], 0x5A);
    EXPECT_EQ(mapped[4095], 0x6B);
    EXPECT_EQ(mapped[kLength - 1], 0x7C);

    // Read-only, and the descriptor behind it cannot be made to write.
    long page = sysconf(_SC_PAGESIZE);
    // The area starts 100 bytes into its page, and mprotect takes only page-aligned addresses.
    void* start = reinterpret_cast<void*>(address & ~(mach_vm_address_t)(page - 1));
    EXPECT_NE(mprotect(start, (size_t)page, PROT_READ | PROT_WRITE), 0);
    EXPECT_EQ(errno, EACCES);

    EXPECT_EQ(IOConnectUnmapMemory(connect, 0, mach_task_self(), address), kIOReturnSuccess);
    EXPECT_FALSE(IsMapped((const void*)address));
    EXPECT_EQ(IOConnectUnmapMemory(connect, 0, mach_task_self(), address), kIOReturnBadArgument);
    IOServiceClose(connect);
}

TEST_F(MemoryTest, MappingOutlivesPlatformdAndEndsWithTheConnection)
{
    unsigned char* kernelSide = kernel.addMemory(1, kFileSize, kOffset, kLength);
    kernelSide[kOffset + 10] = 0x42;
    io_connect_t connect = OpenTestService();
    // Two mappings of the same memory: one is unmapped by hand, the other left for IOServiceClose.
    mach_vm_address_t first = 0, second = 0;
    mach_vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory(connect, 1, mach_task_self(), &first, &size, kIOMapAnywhere), kIOReturnSuccess);
    ASSERT_EQ(IOConnectMapMemory(connect, 1, mach_task_self(), &second, &size, kIOMapAnywhere), kIOReturnSuccess);
    // Unmapping names the type too.
    EXPECT_EQ(IOConnectUnmapMemory(connect, 0, mach_task_self(), first), kIOReturnBadArgument);

    // The pages are mapped into this process, so they can be read and unmapped with no server to
    // ask.
    platform.stop();
    EXPECT_EQ(reinterpret_cast<volatile unsigned char*>(first)[10], 0x42);
    EXPECT_EQ(IOConnectUnmapMemory(connect, 1, mach_task_self(), first), kIOReturnSuccess);
    EXPECT_EQ(reinterpret_cast<volatile unsigned char*>(second)[10], 0x42);

    // The result is not checked, as the server is gone; the handle's remaining mapping must go all
    // the same.
    IOServiceClose(connect);
    EXPECT_FALSE(IsMapped((const void*)second));
}

TEST_F(MemoryTest, RefusedMappingsLeaveTheOutputsAlone)
{
    // Claims more than the file holds: touching it would raise SIGBUS.
    kernel.addMemory(1, kFileSize, kOffset, kFileSize);
    io_connect_t connect = OpenTestService();
    // The area of type 1 would end at 4196 + 12288 = 16484, past the 12288 bytes of the file. The
    // last two rows name it too but expect another status, so options and task have to be checked
    // first.
    struct Case {
        uint32_t type;
        task_port_t task;
        IOOptionBits options;
        IOReturn expected;
    } cases[] = {
        {0, mach_task_self(), kIOMapAnywhere, kIOReturnError}, // none of that type
        {1, mach_task_self(), kIOMapAnywhere, kIOReturnError}, // area past the end
        {1, mach_task_self(), 0, kIOReturnUnsupported},
        {1, mach_task_self() + 4, kIOMapAnywhere, kIOReturnBadArgument},
    };
    for (const Case& c : cases) {
        mach_vm_address_t address = 0x1234;
        mach_vm_size_t size = 0x5678;
        EXPECT_EQ(IOConnectMapMemory(connect, c.type, c.task, &address, &size, c.options), c.expected)
            << c.type << " " << c.options;
        EXPECT_EQ(address, 0x1234u);
        EXPECT_EQ(size, 0x5678u);
    }
    IOServiceClose(connect);
}

// --- notifications ---

struct Delivery {
    void* refcon;
    IOReturn result;
    std::vector<uint64_t> arguments;
};

// Global, because a callback is a plain function that cannot capture the fixture; SetUp clears it
// for each test.
std::vector<Delivery> delivered;

// The args array carries 64-bit values in the form of pointers; they are turned back into numbers
// and not followed.
void Record(void* refcon, IOReturn result, void** args, uint32_t numArgs)
{
    Delivery delivery{refcon, result, {}};
    for (uint32_t i = 0; i < numArgs; ++i)
        delivery.arguments.push_back((uint64_t)(uintptr_t)args[i]);
    delivered.push_back(delivery);
}

// Registers one port for one connection, which is what fire needs to send. Tests send from the
// kernel side and then have the port dispatched; `delivered` shows what came out.
class NotificationTest : public IOKitTest {
protected:
    void SetUp() override
    {
        delivered.clear();
        port = IONotificationPortCreate(kIOMasterPortDefault);
        ASSERT_NE(port, nullptr);
        connect = OpenTestService();
        ASSERT_EQ(IOConnectSetNotificationPort(connect, 0, IONotificationPortGetMachPort(port), 0),
                  kIOReturnSuccess);
        client = kernel.clients().begin()->first;
    }
    void TearDown() override
    {
        IOServiceClose(connect);
        IONotificationPortDestroy(port);
    }

    // The asynchronous reference a driver builds from what the caller gave.
    void reference(uint64_t out[8], IOAsyncCallback callback, void* refcon)
    {
        // Word 1 holds the callback and word 2 its refcon; the other words stay zero.
        std::memset(out, 0, 8 * sizeof(uint64_t));
        out[1] = (uint64_t)(uintptr_t)callback;
        out[2] = (uint64_t)(uintptr_t)refcon;
    }

    // A plain poll loop: wait for the port, dispatch, until `count` arrived.
    bool runUntil(size_t count)
    {
        // At most 100 rounds of 50 ms, about five seconds. If a dispatch delivers more than was
        // asked for, the equality below fails.
        for (int round = 0; round < 100 && delivered.size() < count; ++round) {
            pollfd watch{IONotificationPortGetFileDescriptor(port), POLLIN, 0};
            if (poll(&watch, 1, 50) > 0)
                IONotificationPortDispatchPending(port);
        }
        return delivered.size() == count;
    }

    IONotificationPortRef port = nullptr;
    io_connect_t connect = IO_OBJECT_NULL;
    FakeKernel::ClientId client = 0;
};

TEST_F(NotificationTest, ResultsReachTheCallbackThroughAPollLoop)
{
    int marker;
    uint64_t ref[8];
    reference(ref, Record, &marker);
    ASSERT_EQ(kernel.fire(client, ref, kIOReturnSuccess, {1}), kIOReturnSuccess);
    ASSERT_EQ(kernel.fire(client, ref, kIOReturnBusy, {}), kIOReturnSuccess);
    std::vector<uint64_t> sixteen;
    // Inverted, so that the high halves are filled: the first value is all ones.
    for (uint64_t i = 0; i < 16; ++i)
        sixteen.push_back(~i);
    ASSERT_EQ(kernel.fire(client, ref, kIOReturnSuccess, sixteen), kIOReturnSuccess);
    // Sixteen arguments are the limit; the refused fourth result is not among the three awaited
    // below.
    EXPECT_EQ(kernel.fire(client, ref, kIOReturnSuccess, std::vector<uint64_t>(17)), kIOReturnBadArgument);

    ASSERT_TRUE(runUntil(3));
    EXPECT_EQ(delivered[0].refcon, &marker);
    EXPECT_EQ(delivered[0].result, kIOReturnSuccess);
    EXPECT_EQ(delivered[0].arguments, std::vector<uint64_t>{1});
    EXPECT_EQ(delivered[1].result, kIOReturnBusy);
    EXPECT_TRUE(delivered[1].arguments.empty());
    EXPECT_EQ(delivered[2].arguments, sixteen);
}

TEST_F(NotificationTest, RemovingThePortReachesTheKernel)
{
    EXPECT_TRUE(kernel.clients().at(client).port);
    // A null port stands for removal; FakeKernel then stores an empty pointer.
    ASSERT_EQ(IOConnectSetNotificationPort(connect, 0, MACH_PORT_NULL, 0), kIOReturnSuccess);
    EXPECT_FALSE(kernel.clients().at(client).port);
    EXPECT_EQ(IOConnectSetNotificationPort(connect, 0, 0x7777, 0), kIOReturnBadArgument);
}

// A port nobody drains must not stall the sender: results beyond what the
// socket holds are dropped, the first ones arrive in order.
TEST_F(NotificationTest, FullPortDropsInsteadOfBlocking)
{
    uint64_t ref[8];
    reference(ref, Record, nullptr);
    int sent = 0;
    IOReturn status = kIOReturnSuccess;
    // Ends at the first refusal; 100000 only bounds the loop. Nothing dispatches meanwhile, so the
    // socket has to fill up.
    for (int i = 0; i < 100000 && status == kIOReturnSuccess; ++i)
        if ((status = kernel.fire(client, ref, kIOReturnSuccess, {(uint64_t)i})) == kIOReturnSuccess)
            ++sent;
    EXPECT_EQ(status, kIOReturnNoResources);
    ASSERT_GT(sent, 0);
    ASSERT_TRUE(runUntil((size_t)sent));
    // The argument is the sending number, which makes gaps and changes of order visible.
    for (int i = 0; i < sent; ++i)
        ASSERT_EQ(delivered[i].arguments[0], (uint64_t)i);
}

// Handed over in a global, since DestroyPort does not look at its refcon.
IONotificationPortRef portToDestroy;

// Adds an empty delivery after destroying the port, so that the test can count how often it ran.
void DestroyPort(void*, IOReturn, void**, uint32_t)
{
    IONotificationPortDestroy(portToDestroy);
    delivered.push_back({});
}

// The callback may destroy the port it was called from; the results still
// waiting are not delivered.
TEST_F(NotificationTest, CallbackMayDestroyItsPort)
{
    uint64_t ref[8];
    reference(ref, DestroyPort, nullptr);
    portToDestroy = port;
    // Both results are queued before the first dispatch, so the second one is still waiting when
    // the callback destroys the port.
    kernel.fire(client, ref, kIOReturnSuccess, {});
    kernel.fire(client, ref, kIOReturnSuccess, {});
    pollfd watch{IONotificationPortGetFileDescriptor(port), POLLIN, 0};
    ASSERT_EQ(poll(&watch, 1, 5000), 1);
    IONotificationPortDispatchPending(port);
    EXPECT_EQ(delivered.size(), 1u);
    // TearDown would otherwise pass on the port that the callback destroyed.
    port = nullptr;
}

TEST_F(NotificationTest, ResultsReachTheCallbackOnTheQtEventLoop)
{
    // QCoreApplication keeps a reference to argc, so it has to outlive the application object.
    int argc = 1;
    char name[] = "iokit_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // Takes the place of the poll loop: this test does not dispatch the port itself. Being
    // declared later, it goes before the application.
    IONotificationPortQtSource source(port);
    uint64_t ref[8];
    reference(ref, Record, &argc);
    // One argument of value zero must arrive as one argument, not as none.
    kernel.fire(client, ref, kIOReturnSuccess, {0});
    QElapsedTimer waited;
    waited.start();
    while (delivered.empty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].refcon, &argc);
    EXPECT_EQ(delivered[0].arguments, std::vector<uint64_t>{0});
}

struct Termination {
    void* refcon;
    io_service_t service;
    uint32_t message;
};

std::vector<Termination> terminations;

// As a program does: the notification is let go as soon as it is heard.
void HearAndRelease(void* refcon, io_service_t service, uint32_t messageType, void*)
{
    terminations.push_back({refcon, service, messageType});
    // refcon points to the variable that holds the notification's handle, so the handle is read
    // only now, after registration filled it in.
    EXPECT_EQ(IOObjectRelease(*static_cast<io_object_t*>(refcon)), kIOReturnSuccess);
}

// An interest in a service hears platformd go, once, through its port;
// one released before hears nothing, and nothing is heard while platformd stays.
TEST_F(IOKitTest, AnInterestHearsPlatformdGoOnce)
{
    terminations.clear();
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(port, nullptr);
    io_service_t service = FindTestService();
    io_object_t heard = IO_OBJECT_NULL, released = IO_OBJECT_NULL;
    // `heard` is passed twice: its address as refcon, and as the place for the new handle.
    ASSERT_EQ(IOServiceAddInterestNotification(port, service, kIOGeneralInterest, HearAndRelease, &heard, &heard),
              kIOReturnSuccess);
    ASSERT_EQ(IOServiceAddInterestNotification(port, service, kIOGeneralInterest, HearAndRelease, &released,
                                               &released),
              kIOReturnSuccess);
    // Starts as nonzero, to show that a refusal writes IO_OBJECT_NULL.
    io_object_t refused = 1;
    EXPECT_EQ(IOServiceAddInterestNotification(port, service, "IOBusyInterest", HearAndRelease, nullptr, &refused),
              kIOReturnBadArgument);
    EXPECT_EQ(refused, IO_OBJECT_NULL);
    EXPECT_EQ(IOServiceAddInterestNotification(port, 0x7777, kIOGeneralInterest, HearAndRelease, nullptr, &refused),
              kIOReturnBadArgument);

    pollfd watch{IONotificationPortGetFileDescriptor(port), POLLIN, 0};
    EXPECT_EQ(poll(&watch, 1, 100), 0);
    // Has to come before stop, or this interest would be heard as well.
    EXPECT_EQ(IOObjectRelease(released), kIOReturnSuccess);
    platform.stop();
    ASSERT_EQ(poll(&watch, 1, 5000), 1);
    IONotificationPortDispatchPending(port);
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].refcon, &heard);
    EXPECT_EQ(terminations[0].service, service);
    EXPECT_EQ(terminations[0].message, kIOMessageServiceIsTerminated);
    EXPECT_EQ(IOObjectRelease(heard), kIOReturnBadArgument) << "released by its callback";
    EXPECT_EQ(poll(&watch, 1, 0), 0) << "heard once";

    IOObjectRelease(service);
    IONotificationPortDestroy(port);
}

} // namespace
