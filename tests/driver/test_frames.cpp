// SPDX-License-Identifier: GPL-3.0-or-later
// The frame counter: the display system's finished frames advance it in the
// memory the host maps, and wake the connections that set a frame port.
#include "DriverHarness.h"

#include <IOKit/IOMemoryDescriptor.h>

namespace {

class Frames : public DriverWithDisplaysTest {
protected:
    // What the host reads through its own mapping of memory type 2.
    uint64_t hostSequence(Connection& c)
    {
        IOMemoryDescriptor* memory = nullptr;
        EXPECT_EQ(c.memory(kSkervalinMemoryFrameCounter, &memory), kIOReturnSuccess);
        if (!memory)
            return ~0ull;
        HostMapping mapping(memory);
        memory->release();
        EXPECT_TRUE(mapping.ok());
        return SkervalinFrameSequence(reinterpret_cast<const SkervalinFrameCounter*>(mapping.bytes()));
    }
};

} // namespace

TEST_F(Frames, EachFrameAdvancesTheCounterAndWakesThePortsThatAsked)
{
    Connection& bystander = open(); // its port takes cursor notifications only
    EXPECT_EQ(hostSequence(*host), 0u);
    fb(0)->frameDrawn(1, false); // nobody asked: counted, nothing sent
    EXPECT_EQ(hostSequence(*host), 1u);
    EXPECT_TRUE(host->port.notes.empty());

    ASSERT_EQ(host->setFramePort(true, 0x77), kIOReturnSuccess);
    fb(0)->frameDrawn(2, false);
    fb(2)->frameDrawn(1, false); // every display's frames, whichever is selected
    fb(0)->frameDrawn(3, false);
    EXPECT_EQ(hostSequence(*host), 3u);
    struct Expected {
        uint64_t display, sequence;
    } expected[] = {{0, 2}, {2, 1}, {0, 3}};
    ASSERT_EQ(host->port.notes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const NotificationRecorder::Note& note = host->port.notes[i];
        EXPECT_EQ(note.callback, 0u) << i; // a wake-up, not a call
        EXPECT_EQ(note.reference, 0x77u) << i;
        EXPECT_EQ(note.result, kIOReturnSuccess) << i;
        EXPECT_EQ(note.args, (std::vector<uint64_t>{expected[i].display, expected[i].sequence})) << i;
    }
    EXPECT_TRUE(bystander.port.notes.empty());

    // Each framebuffer has a counter of its own, read through the selection.
    host->command(SelectFramebuffer, 2);
    EXPECT_EQ(hostSequence(*host), 1u);

    ASSERT_EQ(host->setFramePort(false), kIOReturnSuccess);
    fb(0)->frameDrawn(4, false);
    EXPECT_EQ(host->port.notes.size(), 3u);
}

TEST_F(Frames, TheFramePortLeavesTheCursorPortAndGoesWithTheConnection)
{
    Connection& other = open();
    ASSERT_EQ(host->setFramePort(true), kIOReturnSuccess);
    ASSERT_EQ(host->enableCursorEvents(0xCA11BAC, 0x5EF), kIOReturnSuccess);
    fb(0)->setCursorState(1, 1, true);
    fb(0)->frameDrawn(1, false);
    ASSERT_EQ(host->port.notes.size(), 2u);
    EXPECT_EQ(host->port.notes[0].callback, 0xCA11BACu);
    EXPECT_EQ(host->port.notes[1].callback, 0u);

    ASSERT_EQ(other.setFramePort(true), kIOReturnSuccess);
    host->died();
    fb(0)->frameDrawn(2, false);
    EXPECT_EQ(host->port.notes.size(), 2u);
    ASSERT_EQ(other.port.notes.size(), 1u);
    EXPECT_EQ(other.port.notes[0].args.at(1), 2u);
    other.close();
    fb(0)->frameDrawn(3, false);
    EXPECT_EQ(other.port.notes.size(), 1u);
}

TEST_F(Frames, ABoundedNumberOfConnectionsTakeFramePorts)
{
    std::vector<Connection*> connections{host};
    for (int i = 1; i < kSkervalinMaxFrameClients; ++i)
        connections.push_back(&open());
    for (Connection* c : connections)
        ASSERT_EQ(c->setFramePort(true), kIOReturnSuccess);
    ASSERT_EQ(host->setFramePort(true), kIOReturnSuccess); // the same one again takes no room
    Connection& late = open();
    EXPECT_EQ(late.setFramePort(true), kIOReturnNoResources);
    // A place that frees up is taken.
    connections.back()->close();
    EXPECT_EQ(late.setFramePort(true), kIOReturnSuccess);
    fb(1)->frameDrawn(1, false);
    EXPECT_EQ(late.port.notes.size(), 1u);
    EXPECT_EQ(host->port.notes.size(), 1u);
}
