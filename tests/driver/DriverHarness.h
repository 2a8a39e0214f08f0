// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the driver as platformd does: loaded from its Info.plist personality,
// connections opened through newUserClient, every request an argument record
// through externalMethod, memory seen through its file as the host maps it,
// framebuffer operations made as the display system makes them. Records the
// kernel log, the framebuffer notifications and the cursor notifications.
#pragma once

#include "SkervalinFrameBufferDriver.h"

#include <IOKit/IOUserClient.h>
#include <IOKit/graphics/IOFramebuffer.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The cursor notifications one connection's port received (argument word
// of each), with the callback and reference they carried.
class NotificationRecorder : public IOAsyncPort {
public:
    void deliver(const OSAsyncReference64 reference, IOReturn result,
                 const io_user_reference_t* args, UInt32 numArgs) override;
    struct Note {
        uint64_t callback;
        uint64_t reference;
        IOReturn result;
        std::vector<uint64_t> args;
    };
    std::vector<Note> notes;
    std::vector<uint64_t> values() const;
};

struct Reply {
    IOReturn status;
    uint64_t scalars[4];                  // beyond the outputs asked for: untouched
    SkervalinFramebufferModeInfo record;  // filled with 0xAA before the call
    uint32_t structureSize;               // as the method left it
};

class Connection {
public:
    explicit Connection(IOUserClient* client);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One external method with buffers sized by the counts given.
    Reply call(uint32_t selector, const std::vector<uint64_t>& scalarsIn = {},
               uint32_t scalarsOut = 0, uint32_t structureOut = 0, uint32_t structureIn = 0);
    // The host's calls: one DriverCommand, a mode query, the status-word answers.
    IOReturn command(uint64_t code, uint64_t arg1 = 0, uint64_t arg2 = 0);
    IOReturn modeInfo(uint32_t mode, SkervalinFramebufferModeInfo* out);
    IOReturn modeCount() { return call(kSelectorGetModeCount).status; }
    IOReturn state() { return call(kSelectorCheckFramebufferState).status; }
    IOReturn start(uint32_t mode) { return call(kSelectorStartFramebuffer, {mode}).status; }
    IOReturn stop() { return call(kSelectorStopFramebuffer).status; }
    IOReturn enableCursorEvents(uint64_t callback = 0xCA11BAC, uint64_t reference = 0x5EF)
    {
        return call(kSelectorEnableCursorEvents, {callback, reference}).status;
    }
    IOReturn disableCursorEvents() { return call(kSelectorDisableCursorEvents).status; }
    // This connection's port as the frame port (notification type 1), or none.
    IOReturn setFramePort(bool on, uint64_t reference = 0);

    // clientMemoryForType; *memory holds a reference the caller releases.
    IOReturn memory(UInt32 type, IOMemoryDescriptor** memory);

    IOReturn close() { return client_->clientClose(); }
    IOReturn died() { return client_->clientDied(); }

    IOUserClient* client() const { return client_; }
    NotificationRecorder port;

private:
    IOUserClient* client_;
    mach_port_t portName_;
};

// Records what the display system is told.
class DisplayRecorder : public IOFramebufferListener {
public:
    void connectChanged(IOFramebuffer* framebuffer) override { changed.push_back(framebuffer); }
    void framebufferEvent(IOFramebuffer* framebuffer, IOIndex event, void* info) override;
    std::vector<IOFramebuffer*> changed;
    std::vector<IOIndex> events;
};

// What the host sees of a descriptor it was handed: the range of its file.
class HostMapping {
public:
    explicit HostMapping(const IOMemoryDescriptor* memory);
    ~HostMapping();
    HostMapping(const HostMapping&) = delete;
    HostMapping& operator=(const HostMapping&) = delete;
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(address_); }
    bool ok() const;

private:
    size_t length_;
    void* address_;
};

// A cursor image as the display system hands it over; pixel (x, y) is
// 0xFF000000 | y << 12 | x.
struct CursorImage {
    CursorImage(UInt32 width, UInt32 height);
    static UInt32 pixel(UInt32 x, UInt32 y) { return 0xFF000000u | y << 12 | x; }
    std::vector<UInt32> pixels;
    IOFramebufferCursorImage record;
};

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the driver from its Info.plist personality, after edit.
    void load(const std::function<void(OSDictionary*)>& edit = {});
    static void withoutMaxResolution(OSDictionary* personality);
    static void withMaxResolution(OSDictionary* personality, UInt32 width, UInt32 height);

    Connection& open();
    // The framebuffers of the loaded service, in display-index order.
    std::vector<IOFramebuffer*> framebuffers() const;
    IOFramebuffer* fb(int index) const { return framebuffers().at(index); }

    // The log lines since the last call.
    std::vector<std::string> takeLog();
    // Whether any line since the last takeLog contains the text.
    bool logged(const std::string& text) const;

    SkervalinDriver_ZerimStudio* service = nullptr;
    DisplayRecorder display;

private:
    static void recordLog(const char* text, void* context);
    std::vector<std::string> log_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

// The driver loaded, one host connection open and every framebuffer enabled
// as the display system enables them.
class DriverWithDisplaysTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        load();
        host = &open();
        for (IOFramebuffer* framebuffer : framebuffers())
            ASSERT_EQ(framebuffer->open(), kIOReturnSuccess);
    }

    Connection* host = nullptr;
};
