// SPDX-License-Identifier: GPL-3.0-or-later
// The socket protocol between user space (platform/iokit, linked into the
// host) and platformd (platform/kernel/server). Both sides include this one
// header; nothing else crosses the socket.
//
// Transport: a Unix socket of type SOCK_SEQPACKET, so every request and every
// reply is exactly one datagram and message boundaries need no framing. The
// socket path is SKERVALIN_PLATFORM_SOCKET, else "platformd.sock" in a per-user
// directory of mode 0700 (see PlatformSocket.h). Each side checks the other's
// credentials (SO_PEERCRED): only the same user or root is served or trusted.
//
// Conversation: the client sends one request and waits for its reply; the
// server answers every request on the connection it came from, in order, with
// the request's op and sequence number echoed. A connection carries at most one
// user client: LookupService may come at any time, OpenService once, and the
// requests after it address the client it opened. CloseService ends the client
// (clientClose) and then the connection; a connection that drops while its
// client is open ends it as died (clientDied).
//
//   request              reply                  descriptor
//   LookupService        LookupServiceReply     -
//   OpenService          ReplyHeader            -
//   CloseService         ReplyHeader            -
//   CallMethod           CallMethodReply        -
//   MapMemory            MapMemoryReply         reply carries the memory (on success)
//   SetNotificationPort  ReplyHeader            request carries the port (optional)
//
// The display system's requests (the CoreGraphics calls, platform/cg) need no
// user client and may come on any connection at any time. Their replies begin
// with a DisplayReply: the status says whether platformd took the request
// (kIOReturnUnsupported: it runs no display system), the error is the
// display system's answer.
//
//   GetDisplays          GetDisplaysReply       -
//   GetCursorLocation    CursorLocationReply    -
//   WarpCursor           DisplayReply           -
//   MoveCursorToPoint    DisplayReply           -
//   PostEvent            DisplayReply           -
//   ReadPostedEvents     ReadPostedEventsReply  -
//
// Asynchronous results do not travel on the connection: each goes as one
// AsyncResultMessage to the notification port, a SOCK_SEQPACKET socket whose
// sending end the client handed over with SetNotificationPort.
//
// Errors: a request the server can attribute (whole header, known version) is
// answered with a status; anything else ends that one connection. Outputs
// travel only with kIOReturnSuccess, so a failed call leaves the caller's
// buffers untouched.
#pragma once

#include <IOKit/IOReturn.h>
#include <skervalin/PostedEvent.h>

#include <cstddef>
#include <cstdint>

namespace skervalin::protocol {

// Raised whenever a layout below changes; a peer of another version is
// answered with kIOReturnUnsupported and cut off.
inline constexpr uint32_t kVersion = 1;

// The platform's own limits: 16 scalars each way, 4 KiB of structure in
// line. Bigger requests are refused before they are sent.
inline constexpr uint32_t kMaxScalarCount = 16;
inline constexpr uint32_t kMaxStructureSize = 4096;
inline constexpr uint32_t kMaxClassNameLength = 127; // without the NUL
inline constexpr uint32_t kAsyncReferenceCount = 8;  // the platform's 64-bit async reference
inline constexpr uint32_t kMaxAsyncArgumentCount = 16;

// Indices into an asynchronous reference: the port word is the platform's;
// the callback and its reference are the caller's, returned untouched.
inline constexpr uint32_t kAsyncReservedIndex = 0;
inline constexpr uint32_t kAsyncCalloutFunctionIndex = 1;
inline constexpr uint32_t kAsyncCalloutReferenceIndex = 2;

enum class Op : uint32_t {
    LookupService = 1,
    OpenService = 2,
    CloseService = 3,
    CallMethod = 4,
    MapMemory = 5,
    SetNotificationPort = 6,
    // Sent by the server to a notification port, never on a connection.
    AsyncResult = 7,
    // 0x100 to 0x1ff: the display system (events, displays).
    GetDisplays = 0x100,
    GetCursorLocation = 0x101,
    WarpCursor = 0x102,
    MoveCursorToPoint = 0x103,
    PostEvent = 0x104,
    // 0x200 to 0x2ff: kernel log and event queries.
    ReadPostedEvents = 0x200,
};

// First bytes of every request.
struct RequestHeader {
    uint32_t version;
    Op op;
    uint32_t sequence; // echoed in the reply; the client drops stale replies
    uint32_t reserved; // 0
};

// First bytes of every reply.
struct ReplyHeader {
    uint32_t version;
    Op op;
    uint32_t sequence;
    IOReturn status;
};

// Finds a registered service by class name. Reply: its registry entry id,
// or kIOReturnNotFound.
struct LookupServiceRequest {
    RequestHeader header;
    char className[kMaxClassNameLength + 1]; // NUL-terminated
};
struct LookupServiceReply {
    ReplyHeader header;
    uint64_t entryId;
};

// Creates the connection's user client on a service found by lookup.
struct OpenServiceRequest {
    RequestHeader header;
    uint64_t entryId;
    uint32_t type;
    uint32_t reserved;
};

struct CloseServiceRequest {
    RequestHeader header;
};

// An external method. The output fields give what the caller expects back;
// the platform checks them exactly against the method like the inputs. The
// structure input follows the fixed part, so the datagram is
// sizeof(CallMethodRequest) + structureInputSize bytes.
struct CallMethodRequest {
    RequestHeader header;
    uint32_t selector;
    uint32_t scalarInputCount;
    uint32_t structureInputSize;
    uint32_t scalarOutputCount;
    uint32_t structureOutputSize;
    uint32_t reserved;
    uint64_t scalarInput[kMaxScalarCount];
};

// The counts the method produced (never more than requested); the structure
// output follows the fixed part.
struct CallMethodReply {
    ReplyHeader header;
    uint32_t scalarOutputCount;
    uint32_t structureOutputSize;
    uint64_t scalarOutput[kMaxScalarCount];
};

// Asks for memory of a type. On success the reply carries one read-only
// descriptor (SCM_RIGHTS) of which the area [offset, offset + length) is the
// memory; offset need not be page aligned.
struct MapMemoryRequest {
    RequestHeader header;
    uint32_t memoryType;
    uint32_t options; // the caller's mapping flags
};
struct MapMemoryReply {
    ReplyHeader header;
    uint64_t offset;
    uint64_t length;
};

// Registers the notification port of a type. With hasPort the request
// carries the port's sending end (SCM_RIGHTS); without, the port is removed.
struct SetNotificationPortRequest {
    RequestHeader header;
    uint32_t type;
    uint32_t hasPort;
    uint64_t reference;
};

// One asynchronous result, as the driver sent it.
struct AsyncResultMessage {
    uint32_t version;
    Op op; // AsyncResult
    IOReturn result;
    uint32_t argumentCount;
    uint64_t reference[kAsyncReferenceCount];
    uint64_t arguments[kMaxAsyncArgumentCount];
};

// --- the display system ---

// First bytes of every display reply. `error` is a CGError.
struct DisplayReply {
    ReplyHeader header;
    int32_t error;
    uint32_t reserved;
};

// The main display and every present virtual display, in global
// coordinates (points, origin at the main display's top-left corner).
inline constexpr uint32_t kMaxOnlineDisplays = 16;
struct DisplayRecord {
    uint32_t id;
    uint32_t modelNumber;
    double x, y, width, height;
};
struct GetDisplaysReply {
    DisplayReply reply;
    uint32_t count;
    uint32_t reserved;
    DisplayRecord displays[kMaxOnlineDisplays];
};

struct CursorLocationReply {
    DisplayReply reply;
    double x, y;
};

// Global coordinates.
struct WarpCursorRequest {
    RequestHeader header;
    double x, y;
};

// Relative to the display's top-left corner.
struct MoveCursorToPointRequest {
    RequestHeader header;
    uint32_t display;
    uint32_t reserved;
    double x, y;
};

// The event as CGEventPost got it, tap included.
struct PostEventRequest {
    RequestHeader header;
    PostedEvent event;
};

// The kept posted events with a sequence number above `after`, oldest first,
// as many as fit; `more` is 1 when later ones are left for another request.
inline constexpr uint32_t kMaxEventsPerReply = 10;
struct ReadPostedEventsRequest {
    RequestHeader header;
    uint64_t after;
};
struct ReadPostedEventsReply {
    DisplayReply reply;
    uint32_t count;
    uint32_t more;
    LoggedEvent events[kMaxEventsPerReply];
};

// Room for the largest datagram either side sends or accepts.
inline constexpr size_t kMaxMessageSize = sizeof(CallMethodRequest) + kMaxStructureSize;
static_assert(sizeof(CallMethodReply) + kMaxStructureSize <= kMaxMessageSize);

static_assert(sizeof(RequestHeader) == 16 && sizeof(ReplyHeader) == 16);
static_assert(sizeof(LookupServiceRequest) == 144);
static_assert(sizeof(LookupServiceReply) == 24);
static_assert(sizeof(OpenServiceRequest) == 32);
static_assert(sizeof(CallMethodRequest) == 168);
static_assert(sizeof(CallMethodReply) == 152);
static_assert(sizeof(MapMemoryRequest) == 24);
static_assert(sizeof(MapMemoryReply) == 32);
static_assert(sizeof(SetNotificationPortRequest) == 32);
static_assert(sizeof(AsyncResultMessage) == 208);
static_assert(sizeof(DisplayReply) == 24);
static_assert(sizeof(DisplayRecord) == 40);
static_assert(sizeof(GetDisplaysReply) == 32 + 40 * kMaxOnlineDisplays);
static_assert(sizeof(CursorLocationReply) == 40);
static_assert(sizeof(WarpCursorRequest) == 32);
static_assert(sizeof(MoveCursorToPointRequest) == 40);
static_assert(sizeof(PostEventRequest) == 16 + sizeof(PostedEvent));
static_assert(sizeof(ReadPostedEventsRequest) == 24);
static_assert(sizeof(ReadPostedEventsReply) <= kMaxMessageSize);
static_assert(sizeof(GetDisplaysReply) <= kMaxMessageSize);

} // namespace skervalin::protocol
