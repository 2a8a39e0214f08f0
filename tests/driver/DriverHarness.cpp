// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriverHarness.h"

#include <IOKit/IOLib.h>
#include <IOKit/IORegistry.h>
#include <libkern/c++/OSUnserialize.h>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

void NotificationRecorder::deliver(const OSAsyncReference64 reference, IOReturn result,
                                   const io_user_reference_t* args, UInt32 numArgs)
{
    notes.push_back({reference[kIOAsyncCalloutFuncIndex], reference[kIOAsyncCalloutRefconIndex],
                     result, std::vector<uint64_t>(args, args + numArgs)});
}

std::vector<uint64_t> NotificationRecorder::values() const
{
    std::vector<uint64_t> values;
    for (const Note& note : notes) {
        EXPECT_EQ(note.result, kIOReturnSuccess);
        EXPECT_EQ(note.args.size(), 1u);
        values.push_back(note.args.empty() ? ~0ull : note.args[0]);
    }
    return values;
}

Connection::Connection(IOUserClient* client)
    : client_(client), portName_(IOAsyncPort::registerPort(&port))
{
    client_->registerNotificationPort(portName_, 0, 0);
}

IOReturn Connection::setFramePort(bool on, uint64_t reference)
{
    return client_->registerNotificationPort(on ? portName_ : MACH_PORT_NULL,
                                             kSkervalinFrameNotificationType, reference);
}

Connection::~Connection()
{
    IOAsyncPort::unregisterPort(portName_);
    client_->release();
}

Reply Connection::call(uint32_t selector, const std::vector<uint64_t>& scalarsIn,
                       uint32_t scalarsOut, uint32_t structureOut, uint32_t structureIn)
{
    Reply reply = {};
    for (uint64_t& word : reply.scalars)
        word = 0xAAAAAAAAAAAAAAAAull;
    memset(&reply.record, 0xAA, sizeof reply.record);
    uint8_t structureInput[64] = {};
    // Room beyond what is asked for, so an overrun shows instead of crashing.
    uint8_t structureOutput[sizeof(SkervalinFramebufferModeInfo) + 64];
    memset(structureOutput, 0xAA, sizeof structureOutput);

    IOExternalMethodArguments args = {};
    args.selector = selector;
    args.scalarInput = scalarsIn.data();
    args.scalarInputCount = (uint32_t)scalarsIn.size();
    args.structureInput = structureIn ? structureInput : nullptr;
    args.structureInputSize = structureIn;
    args.scalarOutput = reply.scalars;
    args.scalarOutputCount = scalarsOut;
    args.structureOutput = structureOut ? structureOutput : nullptr;
    args.structureOutputSize = structureOut;
    reply.status = client_->externalMethod(selector, &args);
    reply.structureSize = args.structureOutputSize;
    memcpy(&reply.record, structureOutput, sizeof reply.record);
    return reply;
}

IOReturn Connection::command(uint64_t code, uint64_t arg1, uint64_t arg2)
{
    DriverCommand record = {code, arg1, arg2, {}};
    const uint64_t* words = &record.command;
    return call(kSelectorCall, std::vector<uint64_t>(words, words + 8)).status;
}

IOReturn Connection::modeInfo(uint32_t mode, SkervalinFramebufferModeInfo* out)
{
    Reply reply = call(kSelectorGetModeInfo, {mode}, 0, sizeof(SkervalinFramebufferModeInfo));
    EXPECT_EQ(reply.structureSize, sizeof(SkervalinFramebufferModeInfo));
    *out = reply.record;
    return reply.status;
}

IOReturn Connection::memory(UInt32 type, IOMemoryDescriptor** memory)
{
    IOOptionBits options = 0;
    return client_->clientMemoryForType(type, &options, memory);
}

void DisplayRecorder::framebufferEvent(IOFramebuffer* framebuffer, IOIndex event, void* info)
{
    (void)framebuffer;
    (void)info;
    events.push_back(event);
}

HostMapping::HostMapping(const IOMemoryDescriptor* memory)
    : length_(memory->getLength()),
      address_(mmap(nullptr, length_, PROT_READ, MAP_SHARED, memory->platformFileDescriptor(),
                    (off_t)memory->platformFileOffset()))
{
}

HostMapping::~HostMapping()
{
    if (ok())
        munmap(address_, length_);
}

bool HostMapping::ok() const
{
    return address_ != MAP_FAILED;
}

CursorImage::CursorImage(UInt32 width, UInt32 height) : pixels((size_t)width * height)
{
    for (UInt32 y = 0; y < height; ++y)
        for (UInt32 x = 0; x < width; ++x)
            pixels[(size_t)y * width + x] = pixel(x, y);
    record = {width, height, 0, 0, 0, pixels.data()};
}

void DriverTest::recordLog(const char* text, void* context)
{
    static_cast<DriverTest*>(context)->log_.push_back(text);
}

void DriverTest::SetUp()
{
    IOLogSetSink(recordLog, this);
    IOFramebuffer::setListener(&display);
}

void DriverTest::TearDown()
{
    if (service)
        service->terminate();
    connections_.clear();
    IOFramebuffer::setListener(nullptr);
    IOLogSetSink(nullptr, nullptr);
}

namespace {

OSDictionary* readPersonality()
{
    std::ifstream file(SKERVALIN_SOURCE_DIR "/driver/Info.plist");
    std::stringstream text;
    text << file.rdbuf();
    const std::string xml = text.str();
    OSObject* root = OSUnserializeXML(xml.data(), xml.size());
    OSDictionary* bundle = OSDynamicCast(OSDictionary, root);
    OSDictionary* personalities =
        bundle ? OSDynamicCast(OSDictionary, bundle->getObject("IOKitPersonalities")) : nullptr;
    OSDictionary* personality =
        personalities ? OSDynamicCast(OSDictionary, personalities->getObject("SkervalinDriver")) : nullptr;
    OSDictionary* copy = personality ? OSDictionary::withDictionary(personality) : nullptr;
    if (root)
        root->release();
    return copy;
}

} // namespace

void DriverTest::load(const std::function<void(OSDictionary*)>& edit)
{
    OSDictionary* personality = readPersonality();
    ASSERT_NE(personality, nullptr) << "Info.plist has no SkervalinDriver personality";
    if (edit)
        edit(personality);
    IOReturn status = kIOReturnError;
    IOService* loaded = IORegistry::startPersonality(personality, &status);
    personality->release();
    ASSERT_EQ(status, kIOReturnSuccess);
    service = OSDynamicCast(SkervalinDriver_ZerimStudio, loaded);
    ASSERT_NE(service, nullptr);
}

void DriverTest::withoutMaxResolution(OSDictionary* personality)
{
    personality->removeObject("MaxResolution");
}

void DriverTest::withMaxResolution(OSDictionary* personality, UInt32 width, UInt32 height)
{
    OSDictionary* resolution = OSDictionary::withCapacity(2);
    OSNumber* w = OSNumber::withNumber(width, 32);
    OSNumber* h = OSNumber::withNumber(height, 32);
    resolution->setObject("width", w);
    resolution->setObject("height", h);
    personality->setObject("MaxResolution", resolution);
    w->release();
    h->release();
    resolution->release();
}

Connection& DriverTest::open()
{
    IOUserClient* client = nullptr;
    IOReturn status = service->newUserClient(nullptr, nullptr, kSkervalinConnectionType, nullptr, &client);
    if (status != kIOReturnSuccess || !client) {
        ADD_FAILURE() << "newUserClient answered " << std::hex << status;
        std::abort();
    }
    connections_.push_back(std::make_unique<Connection>(client));
    return *connections_.back();
}

std::vector<IOFramebuffer*> DriverTest::framebuffers() const
{
    std::vector<IOFramebuffer*> found;
    for (IOService* candidate : IORegistry::findServices("SkervalinDriver_fbuffer")) {
        if (candidate->getProvider() == service)
            found.push_back(static_cast<IOFramebuffer*>(candidate));
    }
    return found;
}

std::vector<std::string> DriverTest::takeLog()
{
    std::vector<std::string> lines;
    lines.swap(log_);
    return lines;
}

bool DriverTest::logged(const std::string& text) const
{
    for (const std::string& line : log_) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}
