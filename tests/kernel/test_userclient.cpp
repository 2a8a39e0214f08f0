// SPDX-License-Identifier: GPL-3.0-or-later
// The platform's checks on external-method arguments, and asynchronous
// results through the port table.
#include <IOKit/IOUserClient.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Ran {
    int times = 0;
    OSObject* target = nullptr;
    void* reference = nullptr;
};
Ran gRan;

IOReturn recordCall(OSObject* target, void* reference, IOExternalMethodArguments* arguments)
{
    ++gRan.times;
    gRan.target = target;
    gRan.reference = reference;
    arguments->scalarOutput[0] = arguments->scalarInput[0] + arguments->scalarInput[1];
    return kIOReturnSuccess;
}

// Two scalars in, one structure of 4 bytes in, one scalar out, 8 bytes out.
IOExternalMethodDispatch gDispatch = {recordCall, 2, 4, 1, 8};

struct Buffers {
    uint64_t scalarsIn[4] = {20, 22, 0, 0};
    uint8_t structureIn[8] = {};
    uint64_t scalarsOut[4] = {};
    uint8_t structureOut[16] = {};
};

IOExternalMethodArguments shaped(Buffers& b, uint32_t scalarsIn, uint32_t structureIn,
                                 uint32_t scalarsOut, uint32_t structureOut)
{
    IOExternalMethodArguments args = {};
    args.scalarInput = b.scalarsIn;
    args.scalarInputCount = scalarsIn;
    args.structureInput = b.structureIn;
    args.structureInputSize = structureIn;
    args.scalarOutput = b.scalarsOut;
    args.scalarOutputCount = scalarsOut;
    args.structureOutput = b.structureOut;
    args.structureOutputSize = structureOut;
    return args;
}

class UserClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        gRan = {};
        client = OSDynamicCast(IOUserClient, OSMetaClass::allocClassWithName("IOUserClient"));
        ASSERT_NE(client, nullptr);
        client->initWithTask(nullptr, nullptr, 0, nullptr);
    }
    void TearDown() override { client->release(); }
    IOUserClient* client = nullptr;
};

} // namespace

TEST_F(UserClient, ExactShapeRunsTheMethodOnTheTarget)
{
    Buffers b;
    IOExternalMethodArguments args = shaped(b, 2, 4, 1, 8);
    int cookie = 0;
    EXPECT_EQ(client->externalMethod(0, &args, &gDispatch, nullptr, &cookie), kIOReturnSuccess);
    EXPECT_EQ(gRan.times, 1);
    EXPECT_EQ(gRan.target, client); // no target given: the client itself
    EXPECT_EQ(gRan.reference, &cookie);
    EXPECT_EQ(b.scalarsOut[0], 42u);

    OSObject* other = OSMetaClass::allocClassWithName("IOService");
    EXPECT_EQ(client->externalMethod(0, &args, &gDispatch, other), kIOReturnSuccess);
    EXPECT_EQ(gRan.target, other);
    other->release();
}

TEST_F(UserClient, AnyOtherShapeIsRefusedBeforeTheMethodRuns)
{
    struct Case {
        uint32_t scalarsIn, structureIn, scalarsOut, structureOut;
    } cases[] = {
        {1, 4, 1, 8}, {3, 4, 1, 8}, // scalar inputs
        {2, 0, 1, 8}, {2, 5, 1, 8}, // structure input
        {2, 4, 0, 8}, {2, 4, 2, 8}, // scalar outputs
        {2, 4, 1, 7}, {2, 4, 1, 9}, // structure output
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.scalarsIn << "," << c.structureIn << ","
                                          << c.scalarsOut << "," << c.structureOut);
        Buffers b;
        IOExternalMethodArguments args = shaped(b, c.scalarsIn, c.structureIn, c.scalarsOut, c.structureOut);
        EXPECT_EQ(client->externalMethod(0, &args, &gDispatch), kIOReturnBadArgument);
    }
    EXPECT_EQ(gRan.times, 0);
}

TEST_F(UserClient, ACountWithoutItsBufferIsRefused)
{
    for (int missing = 0; missing < 4; ++missing) {
        SCOPED_TRACE(missing);
        Buffers b;
        IOExternalMethodArguments args = shaped(b, 2, 4, 1, 8);
        switch (missing) {
        case 0: args.scalarInput = nullptr; break;
        case 1: args.structureInput = nullptr; break;
        case 2: args.scalarOutput = nullptr; break;
        case 3: args.structureOutput = nullptr; break;
        }
        EXPECT_EQ(client->externalMethod(0, &args, &gDispatch), kIOReturnBadArgument);
    }
    EXPECT_EQ(client->externalMethod(0, nullptr, &gDispatch), kIOReturnBadArgument);
    EXPECT_EQ(gRan.times, 0);
}

TEST_F(UserClient, NoDispatchRecordIsUnsupported)
{
    Buffers b;
    IOExternalMethodArguments args = shaped(b, 2, 4, 1, 8);
    IOExternalMethodDispatch noFunction = {nullptr, 2, 4, 1, 8};
    EXPECT_EQ(client->externalMethod(11, &args), kIOReturnUnsupported);
    EXPECT_EQ(client->externalMethod(0, &args, &noFunction), kIOReturnUnsupported);
    EXPECT_EQ(gRan.times, 0);
}

namespace {

struct Delivery {
    std::vector<io_user_reference_t> reference;
    IOReturn result;
    std::vector<io_user_reference_t> args;
};

class RecordingPort : public IOAsyncPort {
public:
    void deliver(const OSAsyncReference64 reference, IOReturn result,
                 const io_user_reference_t* args, UInt32 numArgs) override
    {
        deliveries.push_back({std::vector<io_user_reference_t>(reference, reference + kOSAsyncRef64Count),
                              result, std::vector<io_user_reference_t>(args, args + numArgs)});
    }
    std::vector<Delivery> deliveries;
};

} // namespace

TEST(AsyncResults, ReachTheRegisteredPortWithTheReference)
{
    RecordingPort port;
    mach_port_t name = IOAsyncPort::registerPort(&port);
    ASSERT_NE(name, MACH_PORT_NULL);

    OSAsyncReference64 reference = {0, 0, 0, 7, 7, 7, 7, 7};
    IOUserClient::setAsyncReference64(reference, name, 0xC0FFEE, 0xBEEF);
    EXPECT_EQ(reference[0], name);
    EXPECT_EQ(reference[1], 0xC0FFEEu);
    EXPECT_EQ(reference[2], 0xBEEFu);
    EXPECT_EQ(reference[3], 7u); // the rest is the caller's

    io_user_reference_t args[] = {1, 2};
    EXPECT_EQ(IOUserClient::sendAsyncResult64(reference, kIOReturnBusy, args, 2), kIOReturnSuccess);
    ASSERT_EQ(port.deliveries.size(), 1u);
    EXPECT_EQ(port.deliveries[0].reference[1], 0xC0FFEEu);
    EXPECT_EQ(port.deliveries[0].result, kIOReturnBusy);
    EXPECT_EQ(port.deliveries[0].args, (std::vector<io_user_reference_t>{1, 2}));
    IOAsyncPort::unregisterPort(name);
}

TEST(AsyncResults, UnknownClosedOrOverfullSendsAreRefused)
{
    RecordingPort port;
    mach_port_t name = IOAsyncPort::registerPort(&port);
    OSAsyncReference64 reference = {};
    io_user_reference_t args[kMaxAsyncArgs + 1] = {};

    IOUserClient::setAsyncReference64(reference, name, 0, 0);
    EXPECT_EQ(IOUserClient::sendAsyncResult64(reference, kIOReturnSuccess, args, kMaxAsyncArgs + 1),
              kIOReturnBadArgument);

    IOAsyncPort::unregisterPort(name);
    EXPECT_EQ(IOUserClient::sendAsyncResult64(reference, kIOReturnSuccess, args, 1), kIOReturnNotOpen);

    // A name handed out later is never the closed one.
    mach_port_t next = IOAsyncPort::registerPort(&port);
    EXPECT_NE(next, name);
    EXPECT_EQ(IOUserClient::sendAsyncResult64(reference, kIOReturnSuccess, args, 1), kIOReturnNotOpen);

    IOUserClient::setAsyncReference64(reference, MACH_PORT_NULL, 0, 0);
    EXPECT_EQ(IOUserClient::sendAsyncResult64(reference, kIOReturnSuccess, args, 1), kIOReturnNotOpen);
    EXPECT_TRUE(port.deliveries.empty());
    IOAsyncPort::unregisterPort(next);
}
