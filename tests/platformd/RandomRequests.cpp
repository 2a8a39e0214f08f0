// SPDX-License-Identifier: GPL-3.0-or-later
#include "RandomRequests.h"

#include "PlatformSocket.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

using namespace skervalin::protocol;

namespace {

// Sends random requests to platformd and checks each answer. A request builder notes what it is
// about to send, stamps the next sequence number, sends the datagram and hands the answer to
// shared reply checks, and method calls are also compared with what model_ predicts. A Fault is
// empty when all is well and otherwise describes the first mismatch. start() has to come first,
// because it connects and learns the driver's entry id that later opens use. raw_ holds the
// current connection and whether a client is open on it, and it must stay in step with model_,
// which also tracks the host's client. Callback pairs and port ends gathered along the way let
// notifications() judge what arrives later.
template <class T>
std::vector<unsigned char> Bytes(const T& value, size_t size = sizeof(T))
{
    // The vector starts zeroed, so a size beyond sizeof(T) pads the value with zero bytes and a
    // smaller one cuts it short. The wrongly sized requests below rely on both.
    std::vector<unsigned char> bytes(size);
    std::memcpy(bytes.data(), &value, std::min(size, sizeof(T)));
    return bytes;
}

} // namespace

std::string Hex(uint64_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

std::string Statuses(const std::vector<IOReturn>& statuses)
{
    std::string text;
    // IOReturn is signed and its error codes have the top bit set, so the cast to uint32_t must
    // come before widening. kIOReturnError then prints as 0xe00002bc instead of
    // 0xffffffffe00002bc.
    for (IOReturn status : statuses)
        text += (text.empty() ? "" : " or ") + Hex((uint32_t)status);
    return text;
}

// Checks that the displays form one row without gaps: the main display at the origin, then virtual
// ones with rising ids, each starting where the one before it ends. With a main display 1920 wide
// and a second one 1280 wide, the second must have x 1920 and a third x 3200.
Fault LayoutFault(const std::vector<DisplayRecord>& displays)
{
    // The empty test has to stay first, since the later conditions read displays[0].
    if (displays.empty() || displays.size() > 1 + kSkervalinFramebufferCount || displays[0].id != kMainDisplay
        || displays[0].x != 0 || displays[0].y != 0)
        return "a list of " + std::to_string(displays.size()) + " displays";
    double right = displays[0].width;
    uint32_t lastId = kMainDisplay;
    for (size_t i = 1; i < displays.size(); ++i) {
        const DisplayRecord& display = displays[i];
        std::ostringstream text;
        text << "display " << display.id << " (model " << Hex(display.modelNumber) << ") at " << display.x << ", "
             << display.y << ", " << display.width << " x " << display.height;
        // Ids may skip numbers but must grow, which also rules out duplicates. The model number
        // carries the same offset as the id, so kFirstVirtualDisplay + 2 needs kFirstModelNumber +
        // 2. The size test is a negated "at least 1" so that a NaN would fail it too.
        if (display.id <= lastId || display.id >= kFirstVirtualDisplay + kSkervalinFramebufferCount
            || display.modelNumber != kFirstModelNumber + display.id - kFirstVirtualDisplay || display.x != right
            || display.y != 0 || !(display.width >= 1 && display.height >= 1))
            return text.str();
        right += display.width;
        lastId = display.id;
    }
    return std::nullopt;
}

// Opens no connection; that is left to start().
RandomRequests::RandomRequests(std::string socketPath, uint64_t seed)
    : socketPath_(std::move(socketPath)), dice_(seed)
{
}

// The lookup does more than probe the server: it stores the driver's entry id, which openService()
// needs and which later lookups must repeat.
Fault RandomRequests::start()
{
    reconnect();
    if (!raw_.connection->connected())
        return std::string("no connection to platformd");
    return lookUp(kSkervalinDriverClassName, kIOReturnSuccess);
}

// Closes the sending side and waits for platformd to end the connection in turn. expectEnd() then
// tells the model that an open client is gone and connects again, so the caller can go on at once.
Fault RandomRequests::drop()
{
    raw_.connection->shutdownSending();
    return expectEnd();
}

// A new connection starts without a client, so the client state is reset along with it. The
// sequence number and the entry id carry over. Whoever needs the old client, as expectEnd() does
// for the model, must use it before calling this.
void RandomRequests::reconnect()
{
    raw_.connection = std::make_unique<RawConnection>(socketPath_);
    raw_.client = {};
    raw_.open = false;
}

std::string RandomRequests::recentRequests() const
{
    std::string text;
    for (const std::string& line : recent_)
        text += "  " + line + "\n";
    return text;
}

void RandomRequests::note(const std::string& description)
{
    recent_.push_back(description);
    // Keeps the last 12 descriptions with the oldest in front; a thirteenth pushes out the first.
    if (recent_.size() > 12)
        recent_.pop_front();
}

// Receives one datagram and applies the checks common to replies, leaving the body after the
// header to the caller. Any one of the given statuses is accepted, and the one that came is stored
// through status unless that is null. On a fault, status is left untouched.
Fault RandomRequests::reply(RawConnection::Received& received, Op op, uint32_t sequence,
                            const std::vector<IOReturn>& statuses, IOReturn* status)
{
    received = raw_.connection->receive();
    if (received.kind == RawConnection::Received::Silent)
        return "no reply (platformd hangs or died)";
    if (received.kind != RawConnection::Received::Datagram)
        return std::string("the connection ended instead of a reply");
    // The size is checked before the copy, which reads a whole ReplyHeader from the bytes.
    if (received.truncated || received.bytes.size() < sizeof(ReplyHeader))
        return "a reply of " + std::to_string(received.bytes.size()) + " bytes";
    ReplyHeader header;
    std::memcpy(&header, received.bytes.data(), sizeof(header));
    // Op and sequence are compared before the status, so an answer left over from an earlier
    // request is reported as such and not as a wrong status.
    if (header.version != kVersion || header.op != op || header.sequence != sequence)
        return "a reply to another request: op " + Hex((uint32_t)header.op) + " sequence "
            + std::to_string(header.sequence);
    if (std::find(statuses.begin(), statuses.end(), header.status) == statuses.end())
        return "status " + Hex((uint32_t)header.status) + ", expected " + Statuses(statuses);
    // A failure must consist of the bare header. Callers can therefore stop at a failure status
    // without looking for outputs.
    if (header.status != kIOReturnSuccess && received.bytes.size() != sizeof(ReplyHeader))
        return "a failure with " + std::to_string(received.bytes.size()) + " bytes of reply";
    // A successful MapMemory is the one reply that may bring a descriptor. Whether it actually did
    // is checked in mappedArea().
    if (received.descriptor && !(op == Op::MapMemory && header.status == kIOReturnSuccess))
        return std::string("a descriptor with a reply that carries none");
    if (status)
        *status = header.status;
    return std::nullopt;
}

// For requests whose status is all that matters. On success, bytes after the header are not looked
// at.
Fault RandomRequests::expectStatus(Op op, uint32_t sequence, IOReturn status)
{
    RawConnection::Received received;
    return reply(received, op, sequence, {status});
}

// Succeeds when the next thing received is the end of the connection, and then leaves a fresh
// connection behind. A datagram or silence is a fault, and in that case the old connection stays
// in place.
Fault RandomRequests::expectEnd()
{
    RawConnection::Received received = raw_.connection->receive();
    if (received.kind != RawConnection::Received::End)
        return std::string(received.kind == RawConnection::Received::Datagram ? "a reply"
                                                                               : "no end")
            + " where the connection had to end";
    // The model has to hear of the ended client before reconnect() clears raw_.client and
    // raw_.open; afterwards there would be nothing left to name it by.
    if (raw_.open)
        model_.clientEnded(raw_.client);
    reconnect();
    return std::nullopt;
}

// Sends one method call, asks the model which statuses are allowed and compares the reply. The
// request is taken by value because the header is filled in here. Counts and sizes go out as the
// caller set them, so structureInput must have the announced length; brokenCall() sends its
// contradictory calls itself.
Fault RandomRequests::callMethod(CallMethodRequest request, const std::vector<unsigned char>& structureInput)
{
    request.header = RequestHeaderFor(Op::CallMethod, ++sequence_);
    std::vector<unsigned char> datagram = Bytes(request);
    datagram.insert(datagram.end(), structureInput.begin(), structureInput.end());
    std::ostringstream text;
    text << "call " << request.selector << " (" << request.scalarInputCount << " in, "
         << request.structureInputSize << " bytes in, " << request.scalarOutputCount << " out, "
         << request.structureOutputSize << " bytes out)";
    // Three words are enough to recognise a call in the log, and fewer are shown if the call has
    // fewer.
    for (uint32_t i = 0; i < std::min(request.scalarInputCount, 3u); ++i)
        text << " " << Hex(request.scalarInput[i]);
    note(text.str());
    if (raw_.connection->send(datagram) != 0)
        return std::string("platformd refused the datagram");

    ModelAnswer answer;
    // Without an open client the driver is not reached, so the model is left alone and NotOpen is
    // the one status allowed.
    if (!raw_.open)
        answer.statuses = {kIOReturnNotOpen};
    else
        answer = model_.call(raw_.client, request.selector, request.scalarInput, request.scalarInputCount,
                            request.structureInputSize, request.scalarOutputCount,
                            request.structureOutputSize);
    RawConnection::Received received;
    IOReturn status = kIOReturnSuccess;
    if (Fault fault = reply(received, Op::CallMethod, sequence_, answer.statuses, &status))
        return fault;
    // For an answer marked as state, the model is told which status platformd really gave, so that
    // later predictions can build on it. This has to wait until reply() has accepted the status.
    if (answer.isState)
        model_.observedState(status);
    if (status != kIOReturnSuccess)
        return std::nullopt;
    // Remembers the callback and reference of a successful registration, the pair by which
    // notifications() recognises its messages.
    if (request.selector == kSelectorEnableCursorEvents)
        callbacks_.emplace(request.scalarInput[0], request.scalarInput[1]);
    return callOutputs(received.bytes, request.selector, answer);
}

// Compares the outputs of a successful call with the model's answer. The counts must match
// exactly, and the datagram must end right after the structure output.
Fault RandomRequests::callOutputs(const std::vector<unsigned char>& bytes, uint32_t selector, const ModelAnswer& answer)
{
    CallMethodReply fixed;
    if (bytes.size() < sizeof(fixed))
        return "a call reply of " + std::to_string(bytes.size()) + " bytes";
    std::memcpy(&fixed, bytes.data(), sizeof(fixed));
    if (fixed.scalarOutputCount != answer.scalarOutputs
        || fixed.structureOutputSize != answer.structureOutputSize
        || bytes.size() != sizeof(fixed) + fixed.structureOutputSize)
        return "outputs of " + std::to_string(fixed.scalarOutputCount) + " scalars and "
            + std::to_string(fixed.structureOutputSize) + " bytes in " + std::to_string(bytes.size());
    // The reply has room for kMaxScalarCount scalars whatever the method returns. Slots past the
    // count must be zero, so with two outputs the check starts at slot 2.
    for (uint32_t i = fixed.scalarOutputCount; i < kMaxScalarCount; ++i)
        if (fixed.scalarOutput[i] != 0)
            return "scalar output " + std::to_string(i) + " beyond the count is " + Hex(fixed.scalarOutput[i]);
    // The record is compared byte for byte, so what follows the end of the name inside its array
    // counts as well.
    if (answer.hasRecord
        && std::memcmp(bytes.data() + sizeof(fixed), &answer.record, sizeof(answer.record)) != 0) {
        SkervalinFramebufferModeInfo got;
        std::memcpy(&got, bytes.data() + sizeof(fixed), sizeof(got));
        // The received name might lack a terminator, so one is forced before it is read as a
        // string for the message.
        got.name[sizeof(got.name) - 1] = 0;
        return "mode record \"" + std::string(got.name) + "\" " + std::to_string(got.width) + " x "
            + std::to_string(got.height) + ", expected \"" + answer.record.name + "\"";
    }
    return CursorWords(selector, fixed.scalarOutput);
}

// Checks what holds for cursor answers without knowing the values, for raw calls and host calls
// alike. Other selectors pass untouched. The state answer needs three words behind the pointer,
// the resolution two.
Fault RandomRequests::CursorWords(uint32_t selector, const uint64_t* words)
{
    if (selector != kSelectorGetCursorState && selector != kSelectorGetCursorResolution)
        return std::nullopt;
    // The first two words must fit in 32 bits. A 32-bit -1 sent as 0xffffffff passes, while one
    // sign-extended to 64 bits is a fault.
    for (int i = 0; i < 2; ++i)
        if (words[i] >> 32)
            return "cursor word " + std::to_string(i) + " is " + Hex(words[i]);
    if (selector == kSelectorGetCursorState && words[2] > 1)
        return "cursor visibility " + Hex(words[2]);
    return std::nullopt;
}

// Builds a call whose counts and sizes come from the method's own row in the shape table, so the
// argument values and the driver's state decide the answer. The position of a weight is the
// selector: the last one has 30 of 72 parts, about 42 percent of these calls.
Fault RandomRequests::wellShapedCall()
{
    // Commands most, so the table and the selection keep changing.
    const uint32_t selector = (uint32_t)dice_.weighted({8, 8, 6, 1, 3, 6, 2, 2, 3, 3, 30});
    const SkervalinMethodShape& shape = kSkervalinMethodShapes[selector];
    CallMethodRequest request{};
    request.selector = selector;
    request.scalarInputCount = shape.scalarInputs;
    request.scalarOutputCount = shape.scalarOutputs;
    request.structureOutputSize = shape.structureOutputSize;
    const size_t count = model_.modes().size();
    switch (selector) {
    case kSelectorStartFramebuffer:
    case kSelectorGetModeInfo:
        // The number is drawn with the model's current mode count in hand, so it follows the table
        // as that grows and shrinks.
        request.scalarInput[0] = dice_.modeNumber(count);
        break;
    case kSelectorEnableCursorEvents:
        request.scalarInput[0] = dice_.word();
        request.scalarInput[1] = dice_.word();
        break;
    case kSelectorCall: {
        // The meaning of the second word depends on the command: a framebuffer index for
        // SelectFramebuffer, a dimension for the others. Each of the five words from 3 to 7 is
        // zero with a chance of 0.8, so about a third of the calls (0.8 to the fifth power) have
        // them all zero.
        const uint64_t code = dice_.commandCode();
        request.scalarInput[0] = code;
        request.scalarInput[1] = code == SelectFramebuffer ? dice_.framebufferIndex() : dice_.dimension();
        request.scalarInput[2] = dice_.dimension();
        for (uint32_t i = 3; i < 8; ++i)
            request.scalarInput[i] = dice_.chance(0.8) ? 0 : dice_.word();
        break;
    }
    default:
        break;
    }
    return callMethod(request, {});
}

// Varies the counts and sizes around what the method expects, while the datagram itself stays
// consistent. The call therefore goes through callMethod(), and the model has to predict how the
// driver answers a wrong shape.
Fault RandomRequests::misshapenCall()
{
    CallMethodRequest request{};
    request.selector = dice_.chance(0.7) ? dice_.below(kSelectorCount)
                                         : dice_.among<uint32_t>({11, 12, 16, 255, 0x80000000, 0xFFFFFFFF,
                                                                  (uint32_t)dice_.word()});
    // Selectors above 10 have no row of their own and borrow the last one; without the limit,
    // 0xFFFFFFFF would index far outside the table.
    const SkervalinMethodShape& shape = kSkervalinMethodShapes[std::min<uint32_t>(request.selector, 10)];
    request.scalarInputCount = dice_.countNear(shape.scalarInputs, kMaxScalarCount);
    request.scalarOutputCount = dice_.countNear(shape.scalarOutputs, kMaxScalarCount);
    request.structureInputSize = dice_.structureSizeNear(shape.structureInputSize);
    request.structureOutputSize = dice_.structureSizeNear(shape.structureOutputSize);
    for (uint64_t& word : request.scalarInput)
        word = dice_.chance(0.5) ? dice_.below(8) : dice_.word();
    // As many bytes are sent as are announced. A mismatch would be a broken datagram, which
    // brokenCall() covers and the model does not predict.
    std::vector<unsigned char> structure(request.structureInputSize);
    for (unsigned char& byte : structure)
        byte = (unsigned char)dice_.below(256);
    return callMethod(request, structure);
}

// Builds calls that contradict themselves or exceed the protocol's limits. They bypass
// callMethod() and the model, so platformd must refuse them without changing any driver state;
// otherwise later predictions would go wrong.
Fault RandomRequests::brokenCall()
{
    CallMethodRequest request{};
    request.header = RequestHeaderFor(Op::CallMethod, ++sequence_);
    request.selector = dice_.below(kSelectorCount + 2);
    size_t extra = 0;
    size_t size = sizeof(request);
    switch (dice_.below(6)) {
    case 0:
        request.scalarInputCount = kMaxScalarCount + 1 + dice_.below(0xFFFF);
        break;
    case 1:
        request.scalarOutputCount = dice_.chance(0.5) ? kMaxScalarCount + 1 : 0xFFFFFFFF;
        break;
    case 2:
        // Half the time the oversized structure is really sent, so the limit alone is broken.
        // Otherwise the announced bytes are absent as well.
        request.structureInputSize = kMaxStructureSize + 1 + dice_.below(4);
        extra = dice_.chance(0.5) ? request.structureInputSize : 0;
        break;
    case 3:
        request.structureOutputSize = kMaxStructureSize + 1 + dice_.below(0xFFFFFF);
        break;
    case 4:
        // One byte more or less than the structure it announces.
        request.structureInputSize = dice_.below(64);
        // An announced size of 0 can only be exceeded, as 0 - 1 would wrap around. A size of 20 is
        // sent as 21 or 19 bytes.
        extra = request.structureInputSize == 0 || dice_.chance(0.5) ? request.structureInputSize + 1
                                                                      : request.structureInputSize - 1;
        break;
    default:
        // Cuts the request somewhere after its header. The header stays whole, so the reply can
        // still repeat the op and sequence.
        size = sizeof(RequestHeader) + dice_.below(sizeof(request) - sizeof(RequestHeader));
        break;
    }
    std::vector<unsigned char> datagram = Bytes(request, size);
    datagram.resize(size + extra, 0x5A);
    note("broken call, " + std::to_string(datagram.size()) + " bytes, counts " +
         std::to_string(request.scalarInputCount) + "/" + std::to_string(request.structureInputSize) + "/" +
         std::to_string(request.scalarOutputCount) + "/" + std::to_string(request.structureOutputSize));
    if (raw_.connection->send(datagram) != 0)
        return std::string("platformd refused the datagram");
    // The same status is expected with and without an open client: the form of a request is judged
    // before the question of whether anything is open.
    return expectStatus(Op::CallMethod, sequence_, kIOReturnBadArgument);
}

// Asks for a memory area, mostly of types 0 to 2 and sometimes of types beyond them. The last
// field is random half the time, and the expected status does not depend on it.
Fault RandomRequests::mapMemory()
{
    MapMemoryRequest request{RequestHeaderFor(Op::MapMemory, ++sequence_),
                             dice_.chance(0.7) ? dice_.below(3)
                                               : dice_.among<uint32_t>({3, 0x80000000, 0xFFFFFFFF}),
                             dice_.chance(0.5) ? 0 : (uint32_t)dice_.word()};
    const bool wrongSize = dice_.chance(0.1);
    std::vector<unsigned char> datagram = Bytes(request, wrongSize ? sizeof(request) + 8 : sizeof(request));
    note("map type " + Hex(request.memoryType) + (wrongSize ? ", 8 bytes too long" : ""));
    if (raw_.connection->send(datagram) != 0)
        return std::string("platformd refused the datagram");
    // The order of the conditions is the order in which platformd must judge: size first, then
    // whether a client is open, then the type. The model is asked only in the last case, when the
    // request gets as far as the driver.
    const IOReturn expected = wrongSize ? kIOReturnBadArgument
                              : !raw_.open ? kIOReturnNotOpen
                                          : model_.mapMemory(request.memoryType);
    RawConnection::Received received;
    if (Fault fault = reply(received, Op::MapMemory, sequence_, {expected}))
        return fault;
    if (expected != kIOReturnSuccess)
        return std::nullopt;
    return mappedArea(received, request.memoryType);
}

// Checks a granted area: its length for the known types, and that the client cannot write to it by
// way of the descriptor.
Fault RandomRequests::mappedArea(const RawConnection::Received& received, uint32_t type)
{
    MapMemoryReply answer;
    if (received.bytes.size() != sizeof(answer) || !received.descriptor)
        return std::string("a mapping without its area or descriptor");
    std::memcpy(&answer, received.bytes.data(), sizeof(answer));
    // The cursor and the frame counter have one exact length, while pixel memory has a lower
    // bound: 15392 bytes a row times 2160 rows plus 128 is 33246848 bytes.
    if (type == kSkervalinMemoryCursor && answer.length != kSkervalinCursorMemorySize)
        return "cursor memory of " + std::to_string(answer.length) + " bytes";
    if (type == kSkervalinMemoryFrameCounter && answer.length != kSkervalinFrameCounterMemorySize)
        return "a frame counter of " + std::to_string(answer.length) + " bytes";
    // Enough for the largest mode of MaxResolution in the personality.
    if (type == kSkervalinMemoryPixels && answer.length < (3840 * 4 + 32) * 2160 + 128)
        return "pixel memory of " + std::to_string(answer.length) + " bytes";
    const int fd = received.descriptor.get();
    // If fcntl fails, its -1 masked with O_ACCMODE is not O_RDONLY either, so that ends in the
    // same fault.
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
        return std::string("a descriptor open for writing");
    // The mapping must be shared for the test to mean anything. A private writable mapping is
    // allowed on a read-only descriptor, because its writes go to a copy.
    void* writable = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (writable != MAP_FAILED) {
        munmap(writable, 4096);
        return std::string("memory that maps writable");
    }
    return std::nullopt;
}

// Offers platformd a notification port in valid and invalid forms. Two of six cases send a real
// socket and one sends no port at all, which is valid too; the remaining three contradict
// themselves. The random type does not affect the expected status.
Fault RandomRequests::notificationPort()
{
    SetNotificationPortRequest request{RequestHeaderFor(Op::SetNotificationPort, ++sequence_), 0, 0, dice_.word()};
    request.type = dice_.chance(0.8) ? 0 : (uint32_t)dice_.word();
    UniqueFd attached;
    bool valid = true;
    switch (dice_.below(6)) {
    case 0:
    case 1: {
        int ends[2];
        // A SOCK_SEQPACKET socket keeps message boundaries, so notifications() can read one
        // message at a time.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            return std::string("no socket pair");
        // Our end is kept so notifications() can read it later, whatever the reply says. The other
        // end belongs to attached and is closed here on return; platformd works with its own
        // duplicate, received with the message.
        ports_.emplace_back(ends[0]);
        attached.reset(ends[1]);
        request.hasPort = 1;
        break;
    }
    case 2:
        break;
    case 3: // a port promised, none sent
        request.hasPort = 1;
        valid = false;
        break;
    case 4: // a descriptor that is no port
        attached.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        request.hasPort = dice_.chance(0.5) ? 1 : 0;
        valid = false;
        break;
    default:
        request.hasPort = 2 + dice_.below(100);
        valid = false;
        break;
    }
    note("notification port, hasPort " + std::to_string(request.hasPort) +
         (attached ? " with a descriptor" : ""));
    if (raw_.connection->send(&request, sizeof(request), attached ? attached.get() : -1) != 0)
        return std::string("platformd refused the datagram");
    // A malformed request is refused as such even when no client is open, so valid is tested
    // before raw_.open.
    return expectStatus(Op::SetNotificationPort, sequence_,
                        !valid ? kIOReturnBadArgument : !raw_.open ? kIOReturnNotOpen : kIOReturnSuccess);
}

// Looks up a class by name and, on success, checks the entry id. With terminated false the name is
// ignored and the whole field is sent without a zero byte.
Fault RandomRequests::lookUp(const char* name, IOReturn expected, bool terminated)
{
    LookupServiceRequest request{RequestHeaderFor(Op::LookupService, ++sequence_), {}};
    // Filling with 'A' makes the unterminated case, and for ordinary names it leaves non-zero
    // bytes behind the terminator.
    std::memset(request.className, 'A', sizeof(request.className));
    if (terminated)
        std::snprintf(request.className, sizeof(request.className), "%s", name);
    note(std::string("look up ") + (terminated ? name : "an unterminated name"));
    if (raw_.connection->send(&request, sizeof(request)) != 0)
        return std::string("platformd refused the datagram");
    RawConnection::Received received;
    if (Fault fault = reply(received, Op::LookupService, sequence_, {expected}))
        return fault;
    if (expected != kIOReturnSuccess)
        return std::nullopt;
    LookupServiceReply answer;
    if (received.bytes.size() != sizeof(answer))
        return std::string("a lookup reply of the wrong size");
    std::memcpy(&answer, received.bytes.data(), sizeof(answer));
    // An entry id of 0 means none has been learned yet, so the first lookup just stores it. From
    // then on the id must stay the same, across reconnects too.
    if (entryId_ && answer.entryId != entryId_)
        return "the driver's entry id changed to " + std::to_string(answer.entryId);
    entryId_ = answer.entryId;
    return std::nullopt;
}

// Marks the client open only if success was both expected and received. From then on calls are
// checked against the model instead of against NotOpen.
Fault RandomRequests::openService(uint64_t entry, IOReturn expected)
{
    OpenServiceRequest request{RequestHeaderFor(Op::OpenService, ++sequence_), entry, kSkervalinConnectionType, 0};
    note("open entry " + std::to_string(entry));
    if (raw_.connection->send(&request, sizeof(request)) != 0)
        return std::string("platformd refused the datagram");
    Fault fault = expectStatus(Op::OpenService, sequence_, expected);
    if (!fault && expected == kIOReturnSuccess)
        raw_.open = true;
    return fault;
}

Fault RandomRequests::serviceRequest()
{
    switch (dice_.below(7)) {
    case 0:
        return lookUp(kSkervalinDriverClassName, kIOReturnSuccess);
    case 1:
        return lookUp(dice_.among({"SkervalinDriver_Zerim", "skervalindriver_zerimstudio", "", "NoSuchClass"}),
                      kIOReturnNotFound);
    case 2:
        return lookUp("", kIOReturnBadArgument, false);
    case 3:
        // Without a client, ids that are not the driver's must not be found: 0, the neighbour of
        // the real id, and all ones. With a client open, even the right id is refused, because a
        // connection holds one client at a time.
        if (!raw_.open)
            return openService(dice_.among<uint64_t>({0, entryId_ + 1, ~0ull}), kIOReturnNotFound);
        return openService(entryId_, kIOReturnStillOpen);
    case 4: {
        CloseServiceRequest request{RequestHeaderFor(Op::CloseService, ++sequence_)};
        const bool wrongSize = dice_.chance(0.3);
        note(std::string("close") + (wrongSize ? ", 4 bytes too long" : ""));
        if (raw_.connection->send(Bytes(request, sizeof(request) + (wrongSize ? 4 : 0))) != 0)
            return std::string("platformd refused the datagram");
        // The wrong size takes precedence over the missing client, as with the other requests.
        if (wrongSize || !raw_.open)
            return expectStatus(Op::CloseService, sequence_, wrongSize ? kIOReturnBadArgument : kIOReturnNotOpen);
        if (Fault fault = expectStatus(Op::CloseService, sequence_, kIOReturnSuccess))
            return fault;
        // A successful close is answered first and then platformd ends the connection. The end has
        // to be consumed here so that the model drops the client and a new connection is ready.
        return expectEnd();
    }
    case 5: {
        // Shapes of the service requests that are not theirs.
        const Op op = dice_.among({Op::LookupService, Op::OpenService, Op::MapMemory, Op::SetNotificationPort});
        RequestHeader header = RequestHeaderFor(op, ++sequence_);
        std::vector<unsigned char> datagram = Bytes(header, sizeof(header) + dice_.among<size_t>({0, 4, 200}));
        note("op " + Hex((uint32_t)op) + " of " + std::to_string(datagram.size()) + " bytes");
        if (raw_.connection->send(datagram) != 0)
            return std::string("platformd refused the datagram");
        return expectStatus(op, sequence_, kIOReturnBadArgument);
    }
    default:
        note("drop the connection");
        raw_.connection->shutdownSending();
        return expectEnd();
    }
}

Fault RandomRequests::otherOp()
{
    switch (dice_.below(4)) {
    case 0: {
        // Setting bit 16 keeps the random value at 0x10000 or above, clear of the small op
        // numbers.
        const Op op = (Op)dice_.among<uint32_t>({0, 7, 8, 0xFF, 0x105, 0x1FF, 0x201, 0x300,
                                                   (uint32_t)dice_.word() | 0x10000});
        RequestHeader header = RequestHeaderFor(op, ++sequence_);
        note("op " + Hex((uint32_t)op));
        if (raw_.connection->send(Bytes(header, sizeof(header) + dice_.below(64))) != 0)
            return std::string("platformd refused the datagram");
        // The body has a random length from 0 to 63 bytes, so an unknown op must be reported as
        // unsupported whatever its size.
        return expectStatus(op, sequence_, kIOReturnUnsupported);
    }
    case 1:
        return getDisplays();
    case 2: {
        // Warping needs no open client and must succeed for whatever coordinates are drawn.
        WarpCursorRequest request{RequestHeaderFor(Op::WarpCursor, ++sequence_), dice_.coordinate(), dice_.coordinate()};
        note("warp to " + std::to_string(request.x) + ", " + std::to_string(request.y));
        if (raw_.connection->send(&request, sizeof(request)) != 0)
            return std::string("platformd refused the datagram");
        return expectStatus(Op::WarpCursor, sequence_, kIOReturnSuccess);
    }
    default: {
        // The display is a number from 0 to 7 regardless of which displays exist, and success is
        // expected all the same.
        MoveCursorToPointRequest request{RequestHeaderFor(Op::MoveCursorToPoint, ++sequence_),
                                         dice_.below(8), 0, dice_.coordinate(), dice_.coordinate()};
        note("move to " + std::to_string(request.x) + ", " + std::to_string(request.y) + " on display "
             + std::to_string(request.display));
        if (raw_.connection->send(&request, sizeof(request)) != 0)
            return std::string("platformd refused the datagram");
        return expectStatus(Op::MoveCursorToPoint, sequence_, kIOReturnSuccess);
    }
    }
}

// Fetches the display list, whose reply has a fixed size however many entries are filled, and
// passes the filled ones to LayoutFault().
Fault RandomRequests::getDisplays()
{
    RequestHeader header = RequestHeaderFor(Op::GetDisplays, ++sequence_);
    note("get displays");
    if (raw_.connection->send(&header, sizeof(header)) != 0)
        return std::string("platformd refused the datagram");
    RawConnection::Received received;
    if (Fault fault = reply(received, Op::GetDisplays, sequence_, {kIOReturnSuccess}))
        return fault;
    GetDisplaysReply answer;
    if (received.bytes.size() != sizeof(answer))
        return std::string("a display list of the wrong size");
    std::memcpy(&answer, received.bytes.data(), sizeof(answer));
    // The count is limited before the copy below, which would otherwise read beyond the array for
    // a large count.
    if (answer.reply.error != kCGErrorSuccess || answer.count < 1
        || answer.count > 1 + kSkervalinFramebufferCount || answer.displays[0].id != kMainDisplay)
        return "a list of " + std::to_string(answer.count) + " displays, error "
            + std::to_string(answer.reply.error);
    std::vector<DisplayRecord> displays(answer.displays, answer.displays + answer.count);
    return LayoutFault(displays);
}

Fault RandomRequests::garbage()
{
    switch (dice_.below(4)) {
    case 0: {
        // Too short to answer: the connection ends, its client dies.
        std::vector<unsigned char> datagram(1 + dice_.below(sizeof(RequestHeader) - 1));
        for (unsigned char& byte : datagram)
            byte = (unsigned char)dice_.below(256);
        note(std::to_string(datagram.size()) + " bytes of garbage");
        if (raw_.connection->send(datagram) != 0)
            return std::string("platformd refused the datagram");
        return expectEnd();
    }
    case 1: {
        RequestHeader header = RequestHeaderFor(Op::CallMethod, ++sequence_);
        header.version = dice_.among<uint32_t>({0, 2, 0xFFFFFFFF});
        note("version " + Hex(header.version));
        if (raw_.connection->send(Bytes(header, sizeof(CallMethodRequest))) != 0)
            return std::string("platformd refused the datagram");
        // The reply says which version, then the connection goes.
        RawConnection::Received received = raw_.connection->receive();
        ReplyHeader answer{};
        if (received.kind != RawConnection::Received::Datagram || received.bytes.size() != sizeof(answer))
            return std::string("no version reply");
        std::memcpy(&answer, received.bytes.data(), sizeof(answer));
        if (answer.status != kIOReturnUnsupported || answer.sequence != sequence_)
            return "version reply " + Hex((uint32_t)answer.status);
        return expectEnd();
    }
    case 2: {
        // Longer than any request: refused, the connection stays.
        const Op op = dice_.among({Op::CallMethod, Op::LookupService, Op::MapMemory, Op::GetDisplays});
        RequestHeader header = RequestHeaderFor(op, ++sequence_);
        // The header at the front is intact, so the refusal can still name the op and sequence.
        // Everything after it is zero.
        std::vector<unsigned char> datagram = Bytes(header, kMaxMessageSize + 1 + dice_.below(16000));
        note("op " + Hex((uint32_t)op) + " in " + std::to_string(datagram.size()) + " bytes");
        if (raw_.connection->send(datagram) != 0)
            return std::string("platformd refused the datagram");
        return expectStatus(op, sequence_, kIOReturnBadArgument);
    }
    default: {
        // A descriptor on a request that takes none.
        CallMethodRequest request{};
        request.header = RequestHeaderFor(Op::CallMethod, ++sequence_);
        request.selector = kSelectorGetModeCount;
        UniqueFd stray(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        note("mode count with a descriptor");
        if (raw_.connection->send(&request, sizeof(request), stray.get()) != 0)
            return std::string("platformd refused the datagram");
        // Expected even without an open client: the surplus descriptor is judged before the call
        // reaches the driver.
        return expectStatus(Op::CallMethod, sequence_, kIOReturnBadArgument);
    }
    }
}

// Makes one random step on the raw connection. While no client is open, four in ten steps open
// one; the rest go out anyway, so that the NotOpen answers are tested too.
Fault RandomRequests::rawRequest()
{
    if (!raw_.open && dice_.chance(0.4)) {
        if (Fault fault = lookUp(kSkervalinDriverClassName, kIOReturnSuccess))
            return fault;
        return openService(entryId_, kIOReturnSuccess);
    }
    // The weights add up to 96.3, so the last case comes about once in 320 draws. It is kept rare
    // because that single step sends a whole series of calls.
    switch (dice_.weighted({50, 20, 5, 7, 3, 4, 3, 4, 0.3})) {
    case 0:
        return wellShapedCall();
    case 1:
        return misshapenCall();
    case 2:
        return brokenCall();
    case 3:
        return mapMemory();
    case 4:
        return notificationPort();
    case 5:
        return serviceRequest();
    case 6:
        return otherOp();
    case 7:
        return garbage();
    default:
        return fillTable();
    }
}

Fault RandomRequests::fillTable()
{
    // Gives between kMaxModes - 7 and kMaxModes + 8 additions, so a run may stop just short of the
    // limit or push past it. Each call goes through callMethod(), so the model checks the answer
    // at the point where the table fills up.
    const size_t count = DriverModel::kMaxModes + 8 - dice_.below(16);
    for (size_t i = 0; i < count; ++i) {
        CallMethodRequest request{};
        request.selector = kSelectorCall;
        request.scalarInputCount = 8;
        request.scalarInput[0] = AddMode;
        request.scalarInput[1] = dice_.dimension();
        request.scalarInput[2] = dice_.dimension();
        if (Fault fault = callMethod(request, {}))
            return fault;
    }
    return std::nullopt;
}

// Makes a call through the host's own IOKit connection and checks it against the same model under
// host_. Changes made by the raw client thus have to show up here as well. The selectors drawn
// must take at most two scalars and return at most three, the size of the arrays.
Fault RandomRequests::hostRequest(io_connect_t connect)
{
    const uint32_t selector = dice_.among<uint32_t>({kSelectorCheckFramebufferState, kSelectorGetModeCount,
                                                     kSelectorGetModeInfo, kSelectorGetCursorState,
                                                     kSelectorGetCursorResolution, kSelectorUpdateMemory,
                                                     kSelectorEnableCursorEvents});
    const SkervalinMethodShape& shape = kSkervalinMethodShapes[selector];
    uint64_t input[2] = {dice_.modeNumber(model_.modes().size()), 0};
    uint64_t output[3] = {};
    uint32_t outputs = shape.scalarOutputs;
    SkervalinFramebufferModeInfo record{};
    size_t recordSize = shape.structureOutputSize;
    note("host's call " + std::to_string(selector) + " " + Hex(input[0]));
    const IOReturn status = IOConnectCallMethod(connect, selector, input, shape.scalarInputs, nullptr, 0,
                                                outputs ? output : nullptr, &outputs,
                                                recordSize ? &record : nullptr, &recordSize);
    // The model gets the sizes from the shape and not from outputs and recordSize, since
    // IOConnectCallMethod overwrites those with what was returned.
    ModelAnswer answer = model_.call(host_, selector, input, shape.scalarInputs, 0, shape.scalarOutputs,
                                    shape.structureOutputSize);
    if (std::find(answer.statuses.begin(), answer.statuses.end(), status) == answer.statuses.end())
        return "the host's call answered " + Hex((uint32_t)status) + ", expected " + Statuses(answer.statuses);
    if (answer.isState)
        model_.observedState(status);
    if (answer.hasRecord && std::memcmp(&record, &answer.record, sizeof(record)) != 0)
        return "the host read mode \"" + std::string(record.name) + "\", expected \"" + answer.record.name + "\"";
    if (status == kIOReturnSuccess)
        if (Fault fault = CursorWords(selector, output))
            return fault;
    if (selector == kSelectorEnableCursorEvents && status == kIOReturnSuccess) {
        // Handed straight back, so the raw client can have them too.
        if (IOConnectCallScalarMethod(connect, kSelectorDisableCursorEvents, nullptr, 0, nullptr, nullptr)
            != kIOReturnSuccess)
            return std::string("the host could not give its cursor events back");
        // The model must learn of the release too, or it would go on counting the host as holder
        // of the cursor events and predict wrongly for the raw client.
        model_.call(host_, kSelectorDisableCursorEvents, nullptr, 0, 0, 0, 0);
    }
    return std::nullopt;
}

// Reads whatever has arrived on the kept ports without waiting, so it checks the messages that are
// there and does not demand that any come.
Fault RandomRequests::notifications()
{
    for (const UniqueFd& port : ports_) {
        for (;;) {
            AsyncResultMessage message;
            ReceivedDatagram received = ReceiveDatagram(port.get(), &message, sizeof(message), MSG_DONTWAIT);
            // Covers both an empty queue, which MSG_DONTWAIT turns into an error, and a closed far
            // end, which reads as 0 bytes.
            if (received.size <= 0)
                break;
            if (received.size != (ssize_t)sizeof(message) || received.truncated || message.version != kVersion
                || message.op != Op::AsyncResult || message.result != kIOReturnSuccess
                || message.argumentCount != 1 || message.arguments[0] > kSkervalinCursorImageChanged)
                return "a notification of " + std::to_string(received.size) + " bytes, op "
                    + Hex((uint32_t)message.op) + ", " + std::to_string(message.argumentCount) + " arguments";
            // Both the function and the reference must match one registration. Pairs stay in the
            // set after events are disabled, so a message sent earlier and read late is still
            // accepted.
            if (!callbacks_.count({message.reference[kAsyncCalloutFunctionIndex],
                                  message.reference[kAsyncCalloutReferenceIndex]}))
                return "a notification for callback " + Hex(message.reference[kAsyncCalloutFunctionIndex])
                    + " that nobody registered";
        }
    }
    return std::nullopt;
}
