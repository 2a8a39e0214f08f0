// Thousands of seeded random requests on a raw connection to a real
// platformd: external methods of every shape, memory types, notification
// ports and datagrams that break the protocol. Every answer must be one the
// driver's interface allows, as DriverModel works it out, a second client of
// the host's kind must go on being answered correctly beside them, and at
// the end the driver and the display system must be in a state the accepted
// requests explain, and still work.
#include "DriverModel.h"
#include "PlatformdFixture.h"
#include "RawConnection.h"

#include <CoreGraphics/CGDirectDisplay.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <sstream>

using namespace skervalin::protocol;

namespace {

constexpr int kRequests = 15000;
// The main display and one per framebuffer.
constexpr uint32_t kMainDisplay = 1;
constexpr uint32_t kFirstVirtualDisplay = 2;
constexpr uint32_t kFirstModelNumber = 0x6638;

// An answer that does not match: the reason, for the failure message.
using Fault = std::optional<std::string>;

std::string Hex(uint64_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

std::string Statuses(const std::vector<IOReturn>& statuses)
{
    std::string text;
    for (IOReturn status : statuses)
        text += (text.empty() ? "" : " or ") + Hex((uint32_t)status);
    return text;
}

template <class T>
std::vector<unsigned char> Bytes(const T& value, size_t size = sizeof(T))
{
    std::vector<unsigned char> bytes(size);
    std::memcpy(bytes.data(), &value, std::min(size, sizeof(T)));
    return bytes;
}

// The seeded source of everything random, with the values that sit on the
// driver's edges drawn more often than chance would.
class Dice {
public:
    explicit Dice(uint64_t seed) : random_(seed) {}

    uint64_t word() { return random_(); }
    uint32_t below(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random_); }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }
    template <class T>
    T among(std::initializer_list<T> values) { return values.begin()[below((uint32_t)values.size())]; }
    size_t weighted(std::initializer_list<double> weights)
    {
        return std::discrete_distribution<size_t>(weights)(random_);
    }

    // A mode number as a 64-bit scalar: mostly near the table, some with high
    // bits the driver must drop.
    uint64_t modeNumber(size_t count)
    {
        switch (below(6)) {
        case 0:
            return among<uint64_t>({0, 65, 0xFFFFFFFF, 0x80000000, ~0ull});
        case 1:
            return uint64_t(1 + below((uint32_t)count + 1)) | uint64_t(1 + below(0xFFFF)) << 32;
        case 2:
            return word();
        default:
            return below((uint32_t)count + 3);
        }
    }

    // A width or height word: sane sizes, sizes at the edges of 32-bit
    // arithmetic, and high bits that are not the driver's.
    uint64_t dimension()
    {
        switch (below(8)) {
        case 0:
            return among<uint64_t>({0, 1, 0x40000000, 0x80000000, 0xFFFFFFFF, 0x3FFFFFF8, 65536});
        case 1:
            return word();
        case 2:
            return uint64_t(16 + below(1024)) | uint64_t(below(0xFFFF) + 1) << 32;
        case 3:
            return among<uint64_t>({3840, 2160, 3841, 2161, 8192});
        default:
            return 16 + below(1024);
        }
    }

    uint64_t framebufferIndex()
    {
        if (chance(0.8))
            return below(kSkervalinFramebufferCount);
        return among<uint64_t>({4, 5, 0xFFFFFFFF, 0x80000000, 1ull << 32, 1ull << 32 | 2, ~0ull});
    }

    uint64_t commandCode()
    {
        switch (weighted({30, 6, 4, 6, 20, 8})) {
        case 0:
            return AddMode;
        case 1:
            return ClearModes;
        case 2:
            return DefaultModes;
        case 3:
            return SetFirstMode;
        case 4:
            return SelectFramebuffer;
        default:
            return among<uint64_t>({4, 999, 1001, 1ull << 32, 1000ull | 1ull << 32, word()});
        }
    }

    // A count that is usually `right`, often one off, sometimes anything.
    uint32_t countNear(uint32_t right, uint32_t limit)
    {
        if (chance(0.5))
            return right;
        if (chance(0.5))
            return right == 0 || chance(0.5) ? std::min(limit, right + 1) : right - 1;
        return below(limit + 1);
    }

    uint32_t structureSizeNear(uint32_t right)
    {
        if (chance(0.5))
            return right;
        switch (below(4)) {
        case 0:
            return among<uint32_t>({39, 41, 40, 1, 8});
        case 1:
            return kMaxStructureSize - below(2);
        default:
            return below(128);
        }
    }

    double coordinate()
    {
        return among<double>({0.0, -1.0, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), double(below(6000)) - 1000.0});
    }

private:
    std::mt19937_64 random_;
};

// The main display at the origin and the virtual displays to its right in
// framebuffer order, tops aligned, each as large as a display can be.
Fault LayoutFault(const std::vector<DisplayRecord>& displays)
{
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
        if (display.id <= lastId || display.id >= kFirstVirtualDisplay + kSkervalinFramebufferCount
            || display.modelNumber != kFirstModelNumber + display.id - kFirstVirtualDisplay || display.x != right
            || display.y != 0 || !(display.width >= 1 && display.height >= 1))
            return text.str();
        right += display.width;
        lastId = display.id;
    }
    return std::nullopt;
}

class RandomRequestsTest : public PlatformdTest {
protected:
    // One raw connection's life: what the model knows of its client.
    struct Raw {
        std::unique_ptr<RawConnection> connection;
        ModelClient client;
        bool open = false;
    };

    void SetUp() override
    {
        const char* fixed = std::getenv("SKERVALIN_TEST_SEED");
        seed = fixed ? std::strtoull(fixed, nullptr, 0) : std::random_device{}() * 0x100000001ull;
        dice.emplace(seed);
    }

    void reconnect()
    {
        raw.connection = std::make_unique<RawConnection>(socketPath);
        raw.client = {};
        raw.open = false;
    }

    std::string recentRequests() const
    {
        std::string text;
        for (const std::string& line : recent)
            text += "  " + line + "\n";
        return text;
    }

    void note(const std::string& description)
    {
        recent.push_back(description);
        if (recent.size() > 12)
            recent.pop_front();
    }

    // The reply to what was just sent, its header checked against the request.
    Fault reply(RawConnection::Received& received, Op op, uint32_t sequence,
                const std::vector<IOReturn>& statuses, IOReturn* status = nullptr)
    {
        received = raw.connection->receive();
        if (received.kind == RawConnection::Received::Silent)
            return "no reply (platformd hangs or died)";
        if (received.kind != RawConnection::Received::Datagram)
            return std::string("the connection ended instead of a reply");
        if (received.truncated || received.bytes.size() < sizeof(ReplyHeader))
            return "a reply of " + std::to_string(received.bytes.size()) + " bytes";
        ReplyHeader header;
        std::memcpy(&header, received.bytes.data(), sizeof(header));
        if (header.version != kVersion || header.op != op || header.sequence != sequence)
            return "a reply to another request: op " + Hex((uint32_t)header.op) + " sequence "
                + std::to_string(header.sequence);
        if (std::find(statuses.begin(), statuses.end(), header.status) == statuses.end())
            return "status " + Hex((uint32_t)header.status) + ", expected " + Statuses(statuses);
        if (header.status != kIOReturnSuccess && received.bytes.size() != sizeof(ReplyHeader))
            return "a failure with " + std::to_string(received.bytes.size()) + " bytes of reply";
        if (received.descriptor && !(op == Op::MapMemory && header.status == kIOReturnSuccess))
            return std::string("a descriptor with a reply that carries none");
        if (status)
            *status = header.status;
        return std::nullopt;
    }

    Fault expectStatus(Op op, uint32_t sequence, IOReturn status)
    {
        RawConnection::Received received;
        return reply(received, op, sequence, {status});
    }

    // platformd lets go of the connection: its client has ended by then.
    Fault expectEnd()
    {
        RawConnection::Received received = raw.connection->receive();
        if (received.kind != RawConnection::Received::End)
            return std::string(received.kind == RawConnection::Received::Datagram ? "a reply"
                                                                                   : "no end")
                + " where the connection had to end";
        if (raw.open)
            model.clientEnded(raw.client);
        reconnect();
        return std::nullopt;
    }

    // --- external methods ---

    Fault callMethod(CallMethodRequest request, const std::vector<unsigned char>& structureInput)
    {
        request.header = RequestHeaderFor(Op::CallMethod, ++sequence);
        std::vector<unsigned char> datagram = Bytes(request);
        datagram.insert(datagram.end(), structureInput.begin(), structureInput.end());
        std::ostringstream text;
        text << "call " << request.selector << " (" << request.scalarInputCount << " in, "
             << request.structureInputSize << " bytes in, " << request.scalarOutputCount << " out, "
             << request.structureOutputSize << " bytes out)";
        for (uint32_t i = 0; i < std::min(request.scalarInputCount, 3u); ++i)
            text << " " << Hex(request.scalarInput[i]);
        note(text.str());
        if (raw.connection->send(datagram) != 0)
            return std::string("platformd refused the datagram");

        ModelAnswer answer;
        if (!raw.open)
            answer.statuses = {kIOReturnNotOpen};
        else
            answer = model.call(raw.client, request.selector, request.scalarInput, request.scalarInputCount,
                                request.structureInputSize, request.scalarOutputCount,
                                request.structureOutputSize);
        RawConnection::Received received;
        IOReturn status = kIOReturnSuccess;
        if (Fault fault = reply(received, Op::CallMethod, sequence, answer.statuses, &status))
            return fault;
        if (answer.isState)
            model.observedState(status);
        if (status != kIOReturnSuccess)
            return std::nullopt;
        return callOutputs(received.bytes, request.selector, answer);
    }

    // A successful call's reply: exactly the outputs the method has.
    static Fault callOutputs(const std::vector<unsigned char>& bytes, uint32_t selector, const ModelAnswer& answer)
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
        for (uint32_t i = fixed.scalarOutputCount; i < kMaxScalarCount; ++i)
            if (fixed.scalarOutput[i] != 0)
                return "scalar output " + std::to_string(i) + " beyond the count is " + Hex(fixed.scalarOutput[i]);
        if (answer.hasRecord
            && std::memcmp(bytes.data() + sizeof(fixed), &answer.record, sizeof(answer.record)) != 0) {
            SkervalinFramebufferModeInfo got;
            std::memcpy(&got, bytes.data() + sizeof(fixed), sizeof(got));
            got.name[sizeof(got.name) - 1] = 0;
            return "mode record \"" + std::string(got.name) + "\" " + std::to_string(got.width) + " x "
                + std::to_string(got.height) + ", expected \"" + answer.record.name + "\"";
        }
        return CursorWords(selector, fixed.scalarOutput);
    }

    // Positions and sizes in the low 32 bits, visibility 0 or 1.
    static Fault CursorWords(uint32_t selector, const uint64_t* words)
    {
        if (selector != kSelectorGetCursorState && selector != kSelectorGetCursorResolution)
            return std::nullopt;
        for (int i = 0; i < 2; ++i)
            if (words[i] >> 32)
                return "cursor word " + std::to_string(i) + " is " + Hex(words[i]);
        if (selector == kSelectorGetCursorState && words[2] > 1)
            return "cursor visibility " + Hex(words[2]);
        return std::nullopt;
    }

    // A call of the right shape, with arguments drawn to reach every branch.
    Fault wellShapedCall()
    {
        // Commands most, so the table and the selection keep changing.
        const uint32_t selector = (uint32_t)dice->weighted({8, 8, 6, 1, 3, 6, 2, 2, 3, 3, 30});
        const SkervalinMethodShape& shape = kSkervalinMethodShapes[selector];
        CallMethodRequest request{};
        request.selector = selector;
        request.scalarInputCount = shape.scalarInputs;
        request.scalarOutputCount = shape.scalarOutputs;
        request.structureOutputSize = shape.structureOutputSize;
        const size_t count = model.modes().size();
        switch (selector) {
        case kSelectorStartFramebuffer:
        case kSelectorGetModeInfo:
            request.scalarInput[0] = dice->modeNumber(count);
            break;
        case kSelectorEnableCursorEvents:
            request.scalarInput[0] = dice->word();
            request.scalarInput[1] = dice->word();
            break;
        case kSelectorCall: {
            const uint64_t code = dice->commandCode();
            request.scalarInput[0] = code;
            request.scalarInput[1] = code == SelectFramebuffer ? dice->framebufferIndex() : dice->dimension();
            request.scalarInput[2] = dice->dimension();
            for (uint32_t i = 3; i < 8; ++i)
                request.scalarInput[i] = dice->chance(0.8) ? 0 : dice->word();
            break;
        }
        default:
            break;
        }
        return callMethod(request, {});
    }

    // Counts and sizes near the right ones or anywhere in the platform's
    // limits, on known and unknown selectors.
    Fault misshapenCall()
    {
        CallMethodRequest request{};
        request.selector = dice->chance(0.7) ? dice->below(kSelectorCount)
                                             : dice->among<uint32_t>({11, 12, 16, 255, 0x80000000, 0xFFFFFFFF,
                                                                      (uint32_t)dice->word()});
        const SkervalinMethodShape& shape = kSkervalinMethodShapes[std::min<uint32_t>(request.selector, 10)];
        request.scalarInputCount = dice->countNear(shape.scalarInputs, kMaxScalarCount);
        request.scalarOutputCount = dice->countNear(shape.scalarOutputs, kMaxScalarCount);
        request.structureInputSize = dice->structureSizeNear(shape.structureInputSize);
        request.structureOutputSize = dice->structureSizeNear(shape.structureOutputSize);
        for (uint64_t& word : request.scalarInput)
            word = dice->chance(0.5) ? dice->below(8) : dice->word();
        std::vector<unsigned char> structure(request.structureInputSize);
        for (unsigned char& byte : structure)
            byte = (unsigned char)dice->below(256);
        return callMethod(request, structure);
    }

    // Calls the socket itself must refuse: counts beyond its limits, a
    // datagram that is not as long as the request says.
    Fault brokenCall()
    {
        CallMethodRequest request{};
        request.header = RequestHeaderFor(Op::CallMethod, ++sequence);
        request.selector = dice->below(kSelectorCount + 2);
        size_t extra = 0;
        size_t size = sizeof(request);
        switch (dice->below(6)) {
        case 0:
            request.scalarInputCount = kMaxScalarCount + 1 + dice->below(0xFFFF);
            break;
        case 1:
            request.scalarOutputCount = dice->chance(0.5) ? kMaxScalarCount + 1 : 0xFFFFFFFF;
            break;
        case 2:
            request.structureInputSize = kMaxStructureSize + 1 + dice->below(4);
            extra = dice->chance(0.5) ? request.structureInputSize : 0;
            break;
        case 3:
            request.structureOutputSize = kMaxStructureSize + 1 + dice->below(0xFFFFFF);
            break;
        case 4:
            // One byte more or less than the structure it announces.
            request.structureInputSize = dice->below(64);
            extra = request.structureInputSize == 0 || dice->chance(0.5) ? request.structureInputSize + 1
                                                                          : request.structureInputSize - 1;
            break;
        default:
            size = sizeof(RequestHeader) + dice->below(sizeof(request) - sizeof(RequestHeader));
            break;
        }
        std::vector<unsigned char> datagram = Bytes(request, size);
        datagram.resize(size + extra, 0x5A);
        note("broken call, " + std::to_string(datagram.size()) + " bytes, counts " +
             std::to_string(request.scalarInputCount) + "/" + std::to_string(request.structureInputSize) + "/" +
             std::to_string(request.scalarOutputCount) + "/" + std::to_string(request.structureOutputSize));
        if (raw.connection->send(datagram) != 0)
            return std::string("platformd refused the datagram");
        return expectStatus(Op::CallMethod, sequence, kIOReturnBadArgument);
    }

    // --- memory ---

    Fault mapMemory()
    {
        MapMemoryRequest request{RequestHeaderFor(Op::MapMemory, ++sequence),
                                 dice->chance(0.7) ? dice->below(3)
                                                   : dice->among<uint32_t>({3, 0x80000000, 0xFFFFFFFF}),
                                 dice->chance(0.5) ? 0 : (uint32_t)dice->word()};
        const bool wrongSize = dice->chance(0.1);
        std::vector<unsigned char> datagram = Bytes(request, wrongSize ? sizeof(request) + 8 : sizeof(request));
        note("map type " + Hex(request.memoryType) + (wrongSize ? ", 8 bytes too long" : ""));
        if (raw.connection->send(datagram) != 0)
            return std::string("platformd refused the datagram");
        const IOReturn expected = wrongSize ? kIOReturnBadArgument
                                  : !raw.open ? kIOReturnNotOpen
                                              : model.mapMemory(request.memoryType);
        RawConnection::Received received;
        if (Fault fault = reply(received, Op::MapMemory, sequence, {expected}))
            return fault;
        if (expected != kIOReturnSuccess)
            return std::nullopt;
        return mappedArea(received, request.memoryType);
    }

    // The memory comes as a descriptor nobody can write through, whatever
    // flags the caller asked for.
    static Fault mappedArea(const RawConnection::Received& received, uint32_t type)
    {
        MapMemoryReply answer;
        if (received.bytes.size() != sizeof(answer) || !received.descriptor)
            return std::string("a mapping without its area or descriptor");
        std::memcpy(&answer, received.bytes.data(), sizeof(answer));
        if (type == kSkervalinMemoryCursor && answer.length != kSkervalinCursorMemorySize)
            return "cursor memory of " + std::to_string(answer.length) + " bytes";
        // Enough for the largest mode of MaxResolution in the personality.
        if (type == kSkervalinMemoryPixels && answer.length < (3840 * 4 + 32) * 2160 + 128)
            return "pixel memory of " + std::to_string(answer.length) + " bytes";
        const int fd = received.descriptor.get();
        if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
            return std::string("a descriptor open for writing");
        void* writable = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (writable != MAP_FAILED) {
            munmap(writable, 4096);
            return std::string("memory that maps writable");
        }
        return std::nullopt;
    }

    // --- notification ports ---

    Fault notificationPort()
    {
        SetNotificationPortRequest request{RequestHeaderFor(Op::SetNotificationPort, ++sequence), 0, 0, dice->word()};
        request.type = dice->chance(0.8) ? 0 : (uint32_t)dice->word();
        UniqueFd attached;
        bool valid = true;
        switch (dice->below(6)) {
        case 0:
        case 1: {
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
                return std::string("no socket pair");
            ports.emplace_back(ends[0]);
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
            request.hasPort = dice->chance(0.5) ? 1 : 0;
            valid = false;
            break;
        default:
            request.hasPort = 2 + dice->below(100);
            valid = false;
            break;
        }
        note("notification port, hasPort " + std::to_string(request.hasPort) +
             (attached ? " with a descriptor" : ""));
        if (raw.connection->send(&request, sizeof(request), attached ? attached.get() : -1) != 0)
            return std::string("platformd refused the datagram");
        return expectStatus(Op::SetNotificationPort, sequence,
                            !valid ? kIOReturnBadArgument : !raw.open ? kIOReturnNotOpen : kIOReturnSuccess);
    }

    // --- the service ---

    Fault lookUp(const char* name, IOReturn expected, bool terminated = true)
    {
        LookupServiceRequest request{RequestHeaderFor(Op::LookupService, ++sequence), {}};
        std::memset(request.className, 'A', sizeof(request.className));
        if (terminated)
            std::snprintf(request.className, sizeof(request.className), "%s", name);
        note(std::string("look up ") + (terminated ? name : "an unterminated name"));
        if (raw.connection->send(&request, sizeof(request)) != 0)
            return std::string("platformd refused the datagram");
        RawConnection::Received received;
        if (Fault fault = reply(received, Op::LookupService, sequence, {expected}))
            return fault;
        if (expected != kIOReturnSuccess)
            return std::nullopt;
        LookupServiceReply answer;
        if (received.bytes.size() != sizeof(answer))
            return std::string("a lookup reply of the wrong size");
        std::memcpy(&answer, received.bytes.data(), sizeof(answer));
        if (entryId && answer.entryId != entryId)
            return "the driver's entry id changed to " + std::to_string(answer.entryId);
        entryId = answer.entryId;
        return std::nullopt;
    }

    Fault openService(uint64_t entry, IOReturn expected)
    {
        OpenServiceRequest request{RequestHeaderFor(Op::OpenService, ++sequence), entry, kSkervalinConnectionType, 0};
        note("open entry " + std::to_string(entry));
        if (raw.connection->send(&request, sizeof(request)) != 0)
            return std::string("platformd refused the datagram");
        Fault fault = expectStatus(Op::OpenService, sequence, expected);
        if (!fault && expected == kIOReturnSuccess)
            raw.open = true;
        return fault;
    }

    Fault serviceRequest()
    {
        switch (dice->below(7)) {
        case 0:
            return lookUp(kSkervalinDriverClassName, kIOReturnSuccess);
        case 1:
            return lookUp(dice->among({"SkervalinDriver_Zerim", "skervalindriver_zerimstudio", "", "NoSuchClass"}),
                          kIOReturnNotFound);
        case 2:
            return lookUp("", kIOReturnBadArgument, false);
        case 3:
            if (!raw.open)
                return openService(dice->among<uint64_t>({0, entryId + 1, ~0ull}), kIOReturnNotFound);
            return openService(entryId, kIOReturnStillOpen);
        case 4: {
            CloseServiceRequest request{RequestHeaderFor(Op::CloseService, ++sequence)};
            const bool wrongSize = dice->chance(0.3);
            note(std::string("close") + (wrongSize ? ", 4 bytes too long" : ""));
            if (raw.connection->send(Bytes(request, sizeof(request) + (wrongSize ? 4 : 0))) != 0)
                return std::string("platformd refused the datagram");
            if (wrongSize || !raw.open)
                return expectStatus(Op::CloseService, sequence, wrongSize ? kIOReturnBadArgument : kIOReturnNotOpen);
            if (Fault fault = expectStatus(Op::CloseService, sequence, kIOReturnSuccess))
                return fault;
            return expectEnd();
        }
        case 5: {
            // Shapes of the service requests that are not theirs.
            const Op op = dice->among({Op::LookupService, Op::OpenService, Op::MapMemory, Op::SetNotificationPort});
            RequestHeader header = RequestHeaderFor(op, ++sequence);
            std::vector<unsigned char> datagram = Bytes(header, sizeof(header) + dice->among<size_t>({0, 4, 200}));
            note("op " + Hex((uint32_t)op) + " of " + std::to_string(datagram.size()) + " bytes");
            if (raw.connection->send(datagram) != 0)
                return std::string("platformd refused the datagram");
            return expectStatus(op, sequence, kIOReturnBadArgument);
        }
        default:
            note("drop the connection");
            raw.connection->shutdownSending();
            return expectEnd();
        }
    }

    // --- the display system and ops nobody serves ---

    Fault otherOp()
    {
        switch (dice->below(4)) {
        case 0: {
            const Op op = (Op)dice->among<uint32_t>({0, 7, 8, 0xFF, 0x105, 0x1FF, 0x201, 0x300, (uint32_t)dice->word()});
            RequestHeader header = RequestHeaderFor(op, ++sequence);
            note("op " + Hex((uint32_t)op));
            if (raw.connection->send(Bytes(header, sizeof(header) + dice->below(64))) != 0)
                return std::string("platformd refused the datagram");
            return expectStatus(op, sequence, kIOReturnUnsupported);
        }
        case 1:
            return getDisplays();
        case 2: {
            WarpCursorRequest request{RequestHeaderFor(Op::WarpCursor, ++sequence), dice->coordinate(), dice->coordinate()};
            note("warp to " + std::to_string(request.x) + ", " + std::to_string(request.y));
            if (raw.connection->send(&request, sizeof(request)) != 0)
                return std::string("platformd refused the datagram");
            return expectStatus(Op::WarpCursor, sequence, kIOReturnSuccess);
        }
        default: {
            MoveCursorToPointRequest request{RequestHeaderFor(Op::MoveCursorToPoint, ++sequence),
                                             dice->below(8), 0, dice->coordinate(), dice->coordinate()};
            note("move to " + std::to_string(request.x) + ", " + std::to_string(request.y) + " on display "
                 + std::to_string(request.display));
            if (raw.connection->send(&request, sizeof(request)) != 0)
                return std::string("platformd refused the datagram");
            return expectStatus(Op::MoveCursorToPoint, sequence, kIOReturnSuccess);
        }
        }
    }

    // While requests come, the list may lag behind them, but it never holds
    // more than the four displays, each as itself.
    Fault getDisplays()
    {
        RequestHeader header = RequestHeaderFor(Op::GetDisplays, ++sequence);
        note("get displays");
        if (raw.connection->send(&header, sizeof(header)) != 0)
            return std::string("platformd refused the datagram");
        RawConnection::Received received;
        if (Fault fault = reply(received, Op::GetDisplays, sequence, {kIOReturnSuccess}))
            return fault;
        GetDisplaysReply answer;
        if (received.bytes.size() != sizeof(answer))
            return std::string("a display list of the wrong size");
        std::memcpy(&answer, received.bytes.data(), sizeof(answer));
        if (answer.reply.error != kCGErrorSuccess || answer.count < 1
            || answer.count > 1 + kSkervalinFramebufferCount || answer.displays[0].id != kMainDisplay)
            return "a list of " + std::to_string(answer.count) + " displays, error "
                + std::to_string(answer.reply.error);
        std::vector<DisplayRecord> displays(answer.displays, answer.displays + answer.count);
        return LayoutFault(displays);
    }

    // --- datagrams that break the protocol ---

    Fault garbage()
    {
        switch (dice->below(4)) {
        case 0: {
            // Too short to answer: the connection ends, its client dies.
            std::vector<unsigned char> datagram(1 + dice->below(sizeof(RequestHeader) - 1));
            for (unsigned char& byte : datagram)
                byte = (unsigned char)dice->below(256);
            note(std::to_string(datagram.size()) + " bytes of garbage");
            if (raw.connection->send(datagram) != 0)
                return std::string("platformd refused the datagram");
            return expectEnd();
        }
        case 1: {
            RequestHeader header = RequestHeaderFor(Op::CallMethod, ++sequence);
            header.version = dice->among<uint32_t>({0, 2, 0xFFFFFFFF});
            note("version " + Hex(header.version));
            if (raw.connection->send(Bytes(header, sizeof(CallMethodRequest))) != 0)
                return std::string("platformd refused the datagram");
            RawConnection::Received received;
            // The reply says which version, then the connection goes.
            received = raw.connection->receive();
            ReplyHeader answer{};
            if (received.kind != RawConnection::Received::Datagram || received.bytes.size() != sizeof(answer))
                return std::string("no version reply");
            std::memcpy(&answer, received.bytes.data(), sizeof(answer));
            if (answer.status != kIOReturnUnsupported || answer.sequence != sequence)
                return "version reply " + Hex((uint32_t)answer.status);
            return expectEnd();
        }
        case 2: {
            // Longer than any request: refused, the connection stays.
            const Op op = dice->among({Op::CallMethod, Op::LookupService, Op::MapMemory, Op::GetDisplays});
            RequestHeader header = RequestHeaderFor(op, ++sequence);
            std::vector<unsigned char> datagram = Bytes(header, kMaxMessageSize + 1 + dice->below(16000));
            note("op " + Hex((uint32_t)op) + " in " + std::to_string(datagram.size()) + " bytes");
            if (raw.connection->send(datagram) != 0)
                return std::string("platformd refused the datagram");
            return expectStatus(op, sequence, kIOReturnBadArgument);
        }
        default: {
            // A descriptor on a request that takes none.
            CallMethodRequest request{};
            request.header = RequestHeaderFor(Op::CallMethod, ++sequence);
            request.selector = kSelectorGetModeCount;
            UniqueFd stray(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            note("mode count with a descriptor");
            if (raw.connection->send(&request, sizeof(request), stray.get()) != 0)
                return std::string("platformd refused the datagram");
            return expectStatus(Op::CallMethod, sequence, kIOReturnBadArgument);
        }
        }
    }

    // --- the raw client's turn ---

    Fault rawRequest()
    {
        if (!raw.open && dice->chance(0.4)) {
            if (Fault fault = lookUp(kSkervalinDriverClassName, kIOReturnSuccess))
                return fault;
            return openService(entryId, kIOReturnSuccess);
        }
        switch (dice->weighted({50, 20, 5, 7, 3, 4, 3, 4, 0.3})) {
        case 0:
            return wellShapedCall();
        case 8:
            return fillTable();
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
        default:
            return garbage();
        }
    }

    // Enough modes in a row to run past the table's end.
    Fault fillTable()
    {
        const size_t count = DriverModel::kMaxModes + 8 - dice->below(16);
        for (size_t i = 0; i < count; ++i) {
            CallMethodRequest request{};
            request.selector = kSelectorCall;
            request.scalarInputCount = 8;
            request.scalarInput[0] = AddMode;
            request.scalarInput[1] = dice->dimension();
            request.scalarInput[2] = dice->dimension();
            if (Fault fault = callMethod(request, {}))
                return fault;
        }
        return std::nullopt;
    }

    // --- the host's client beside it ---

    // A request of the host's kind through the platform's IOKit calls; its
    // answers must be what the model says, whatever the raw client did.
    Fault hostRequest(io_connect_t connect)
    {
        const uint32_t selector = dice->among<uint32_t>({kSelectorCheckFramebufferState, kSelectorGetModeCount,
                                                         kSelectorGetModeInfo, kSelectorGetCursorState,
                                                         kSelectorGetCursorResolution, kSelectorUpdateMemory,
                                                         kSelectorEnableCursorEvents});
        const SkervalinMethodShape& shape = kSkervalinMethodShapes[selector];
        uint64_t input[2] = {dice->modeNumber(model.modes().size()), 0};
        uint64_t output[3] = {};
        uint32_t outputs = shape.scalarOutputs;
        SkervalinFramebufferModeInfo record{};
        size_t recordSize = shape.structureOutputSize;
        note("host's call " + std::to_string(selector) + " " + Hex(input[0]));
        const IOReturn status = IOConnectCallMethod(connect, selector, input, shape.scalarInputs, nullptr, 0,
                                                    outputs ? output : nullptr, &outputs,
                                                    recordSize ? &record : nullptr, &recordSize);
        ModelAnswer answer = model.call(host, selector, input, shape.scalarInputs, 0, shape.scalarOutputs,
                                        shape.structureOutputSize);
        if (std::find(answer.statuses.begin(), answer.statuses.end(), status) == answer.statuses.end())
            return "the host's call answered " + Hex((uint32_t)status) + ", expected " + Statuses(answer.statuses);
        if (answer.isState)
            model.observedState(status);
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
            model.call(host, kSelectorDisableCursorEvents, nullptr, 0, 0, 0, 0);
        }
        return std::nullopt;
    }

    uint64_t seed = 0;
    std::optional<Dice> dice;
    DriverModel model;
    Raw raw;
    ModelClient host;
    uint32_t sequence = 0;
    uint64_t entryId = 0;
    std::vector<UniqueFd> ports; // the receiving ends, kept so sends find a peer
    std::deque<std::string> recent;
};

// The state the requests left, read by a fresh client of the host's kind.
void ExpectStateExplained(io_connect_t fresh, DriverModel& model, ModelClient& client)
{
    const std::vector<ModelMode> modes = model.modes();
    ASSERT_LE(modes.size(), DriverModel::kMaxModes);
    ASSERT_EQ(SkervalinFramebufferDriverGetModeCount(fresh), (IOReturn)modes.size());
    for (size_t i = 0; i < modes.size(); ++i) {
        SkervalinFramebufferModeInfo info{};
        ASSERT_EQ(SkervalinFramebufferDriverGetModeInfo(fresh, (int32_t)i + 1, &info), kIOReturnSuccess) << i;
        EXPECT_EQ(std::string(info.name, strnlen(info.name, sizeof(info.name))),
                  ModeLabel(modes[i].width, modes[i].height)) << i;
        EXPECT_EQ(info.width, modes[i].width) << i;
        EXPECT_EQ(info.height, modes[i].height) << i;
    }
    for (uint64_t index = 0; index < kSkervalinFramebufferCount; ++index) {
        uint64_t words[8] = {SelectFramebuffer, index};
        ASSERT_EQ(SkervalinCall(fresh, words, 8), kIOReturnSuccess);
        model.call(client, kSelectorCall, words, 8, 0, 0, 0);
        const IOReturn state = SkervalinFramebufferDriverCheckFramebufferState(fresh);
        ModelAnswer expected = model.call(client, kSelectorCheckFramebufferState, nullptr, 0, 0, 0, 0);
        model.observedState(state);
        EXPECT_NE(std::find(expected.statuses.begin(), expected.statuses.end(), state), expected.statuses.end())
            << "framebuffer " << index << " answers " << Hex((uint32_t)state) << ", expected "
            << Statuses(expected.statuses);
    }
}

// The online displays as the platform's CoreGraphics calls give them.
std::vector<DisplayRecord> OnlineDisplays()
{
    CGDirectDisplayID ids[16];
    uint32_t count = 0;
    std::vector<DisplayRecord> displays;
    if (CGGetOnlineDisplayList(16, ids, &count) != kCGErrorSuccess)
        return displays;
    for (uint32_t i = 0; i < count && i < 16; ++i) {
        const CGRect bounds = CGDisplayBounds(ids[i]);
        displays.push_back({ids[i], CGDisplayModelNumber(ids[i]), bounds.origin.x, bounds.origin.y,
                            bounds.size.width, bounds.size.height});
    }
    return displays;
}

TEST_F(RandomRequestsTest, EveryAnswerIsOneTheDriverAllows)
{
    SCOPED_TRACE("seed " + std::to_string(seed) + " (SKERVALIN_TEST_SEED repeats it)");
    // A still picture, so drawing costs nothing while requests run.
    start("", {{"SKERVALIN_SCENE", "synthetic:static"}});
    const io_connect_t beside = open();
    reconnect();
    ASSERT_TRUE(raw.connection->connected());
    ASSERT_FALSE(lookUp(kSkervalinDriverClassName, kIOReturnSuccess));

    for (int i = 0; i < kRequests; ++i) {
        Fault fault = rawRequest();
        if (!fault && dice->chance(0.15))
            fault = hostRequest(beside);
        ASSERT_FALSE(fault) << "request " << i << ": " << *fault << "\nmodel: " << model.describe()
                            << "\nlast requests:\n" << recentRequests();
        ASSERT_EQ(waitpid(platformd->pid(), nullptr, WNOHANG), 0) << "platformd died at request " << i;
    }

    // The raw client goes as a host that was killed would.
    raw.connection->shutdownSending();
    ASSERT_FALSE(expectEnd());

    const io_connect_t fresh = open();
    ModelClient freshClient;
    ExpectStateExplained(fresh, model, freshClient);
    // The display system shows no display the driver does not have on.
    std::set<CGDirectDisplayID> on;
    for (int i = 0; i < kSkervalinFramebufferCount; ++i)
        if (model.framebuffers()[i].connected)
            on.insert(kFirstVirtualDisplay + i);
    std::vector<DisplayRecord> displays;
    EXPECT_TRUE(WaitUntil([&] {
        displays = OnlineDisplays();
        return !LayoutFault(displays)
            && std::all_of(displays.begin() + 1, displays.end(), [&](const DisplayRecord& d) { return on.count(d.id); });
    })) << model.describe() << "; " << LayoutFault(displays).value_or(std::to_string(displays.size()) + " displays");

    // The host's own sequence still works: every display off, the default
    // modes, display 0 on in 1920 x 1080, drawn and listed.
    ASSERT_EQ(command(fresh, DefaultModes), kIOReturnSuccess);
    for (uint64_t index = 0; index < kSkervalinFramebufferCount; ++index) {
        ASSERT_EQ(command(fresh, SelectFramebuffer, index), kIOReturnSuccess);
        const IOReturn status = SkervalinFramebufferDriverDisableFramebuffer(fresh);
        EXPECT_EQ(status, model.framebuffers()[index].connected ? kIOReturnSuccess : kIOReturnNotOpen) << index;
    }
    ASSERT_EQ(command(fresh, SelectFramebuffer, 0), kIOReturnSuccess);
    ASSERT_EQ(SkervalinFramebufferDriverEnableFramebuffer(fresh, 3), kIOReturnSuccess);
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(fresh), 3);
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(beside), 3);
    EXPECT_TRUE(WaitUntil([] {
        auto displays = OnlineDisplays();
        return !LayoutFault(displays) && displays.size() == 2 && displays[1].id == kFirstVirtualDisplay
            && displays[1].width == 1920 && displays[1].height == 1080;
    }));
    uint32_t length = 0;
    unsigned char* pixels = SkervalinFramebufferDriverMapFramebuffer(fresh, &length);
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(WaitUntil([&] {
        return std::any_of(pixels, pixels + 1920 * 4, [](unsigned char byte) { return byte != 0; });
    })) << "nothing drawn into display 0";
    SkervalinFramebufferDriverUnmapFramebuffer(fresh, pixels);

    const int status = platformd->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "platformd ended with status " << status;
    const std::string log = logText();
    EXPECT_NE(log.find("platformd: stopped"), std::string::npos);
    for (const char* crash : {"AddressSanitizer", "runtime error", "platform server stops", "unable to reserve"})
        EXPECT_EQ(log.find(crash), std::string::npos) << crash;
}

} // namespace
