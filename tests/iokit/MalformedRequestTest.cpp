// SPDX-License-Identifier: GPL-3.0-or-later
// Requests no well-behaved client sends, straight onto platformd's socket:
// each gets an error reply or the end of its own connection, and the server
// goes on serving everyone else.
#include "FakeKernel.h"
#include "PlatformProtocol.h"
#include "PlatformSocket.h"

#include <IOKit/IOKitLib.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

using namespace skervalin::protocol;

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the object as it lies in memory, which suits only trivially copyable message structs. The
// result is exactly sizeof(T) bytes long, and the cases then cut or extend it to get a wrong size.
template <class T>
Bytes BytesOf(const T& value)
{
    Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// A header that is valid as it stands, with the current version. Cases that need a bad one change
// a field afterwards.
RequestHeader Header(Op op, uint32_t sequence = 1)
{
    return RequestHeader{kVersion, op, sequence, 0};
}

// One connection to the server that bypasses the IOKit client calls, so that a test decides every
// byte and descriptor it sends.
class RawPeer {
public:
    explicit RawPeer(const std::string& path)
    {
        // SOCK_SEQPACKET keeps message boundaries, so each send reaches the server as one request
        // with its exact length.
        socket_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The last byte is never written and the struct was zeroed, so the path stays terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // The ASSERT macros return from the function and cannot be used in a constructor, so a
        // failed connect is recorded and the test goes on.
        EXPECT_EQ(connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }

    int get() const { return socket_.get(); }

    void send(const Bytes& bytes, int descriptor = -1)
    {
        EXPECT_EQ(SendDatagram(socket_.get(), bytes.data(), bytes.size(), descriptor), 0);
    }

    // The status of the next reply, or nothing when the server ended the
    // connection instead.
    std::optional<IOReturn> reply()
    {
        pollfd watch{socket_.get(), POLLIN, 0};
        // A server that stays silent for five seconds yields kIOReturnTimeout, which no case
        // expects. A hang is therefore not mistaken for a closed connection, which also wakes poll
        // but ends in nullopt below.
        if (poll(&watch, 1, 5000) != 1)
            return kIOReturnTimeout;
        unsigned char buffer[kMaxMessageSize];
        ReceivedDatagram received = ReceiveDatagram(socket_.get(), buffer, sizeof(buffer));
        // The cast keeps the comparison signed. Without it a negative size would turn into a huge
        // unsigned number and pass for a full reply.
        if (received.size < (ssize_t)sizeof(ReplyHeader))
            return std::nullopt;
        // Copied out because the byte buffer need not be aligned for a ReplyHeader.
        ReplyHeader header;
        std::memcpy(&header, buffer, sizeof(header));
        return header.status;
    }

    // Opens the test service on this connection. A connection that ends without a reply is
    // reported as kIOReturnIPCError, so callers can compare with a plain status.
    IOReturn open()
    {
        OpenServiceRequest request{Header(Op::OpenService), kTestServiceId, 0, 0};
        send(BytesOf(request));
        return reply().value_or(kIOReturnIPCError);
    }

private:
    UniqueFd socket_;
};

// What travels with the request: no descriptor, the write end of a pipe, or one end of a socket
// pair.
enum class Attach { Nothing, Pipe, Socket };
// Whether the same connection must still answer after the refusal.
enum class After { Survives, Ends };

struct Case {
    const char* name;
    // Opens the service before the bad request, so that the refusal cannot be put down to a
    // connection that has nothing open.
    bool openFirst;
    std::function<Bytes()> request;
    Attach attach;
    std::optional<IOReturn> status; // nothing: no reply at all
    After after;
};

// Starts from an all-zero call, lets the caller change what the case is about, then appends extra
// zero bytes as structure input. With structureInputSize 40 and extra 39, the message is one byte
// shorter than it claims.
Bytes CallWith(std::function<void(CallMethodRequest&)> change, size_t extra = 0)
{
    CallMethodRequest request{};
    request.header = Header(Op::CallMethod);
    change(request);
    Bytes bytes = BytesOf(request);
    bytes.resize(bytes.size() + extra);
    return bytes;
}

// The flag is set apart from the descriptor actually sent, so the two can contradict each other.
Bytes PortRequest(uint32_t hasPort)
{
    return BytesOf(SetNotificationPortRequest{Header(Op::SetNotificationPort), 0, hasPort, 0});
}

// Each entry pairs a request with the status it must get and the fate of its connection. Only
// three end the connection: the empty datagram, the one shorter than a header and the wrong
// version. Of these, the wrong version alone is answered first.
const Case kCases[] = {
    {"empty datagram", false, [] { return Bytes{}; }, Attach::Nothing, std::nullopt, After::Ends},
    {"shorter than a header", false, [] { return Bytes{1, 2, 3}; }, Attach::Nothing, std::nullopt, After::Ends},
    {"another protocol version", false,
     [] {
         RequestHeader header = Header(Op::LookupService);
         header.version = kVersion + 1;
         return BytesOf(header);
     },
     Attach::Nothing, kIOReturnUnsupported, After::Ends},
    {"unknown operation", false, [] { return BytesOf(Header(Op(99))); }, Attach::Nothing,
     kIOReturnUnsupported, After::Survives},
    {"asynchronous result sent as a request", false, [] { return BytesOf(Header(Op::AsyncResult)); },
     Attach::Nothing, kIOReturnUnsupported, After::Survives},
    {"datagram larger than any request", false,
     [] {
         // The header is valid and the padding takes the datagram one byte past kMaxMessageSize,
         // so size is the only thing wrong.
         Bytes bytes = BytesOf(Header(Op::LookupService));
         bytes.resize(kMaxMessageSize + 1);
         return bytes;
     },
     Attach::Nothing, kIOReturnBadArgument, After::Survives},
    {"lookup cut short", false,
     [] {
         Bytes bytes = BytesOf(LookupServiceRequest{Header(Op::LookupService), "TestService"});
         bytes.pop_back();
         return bytes;
     },
     Attach::Nothing, kIOReturnBadArgument, After::Survives},
    {"lookup name without its end", false,
     [] {
         LookupServiceRequest request{Header(Op::LookupService), {}};
         // Fills the whole array, leaving no terminating zero inside the field.
         std::memset(request.className, 'A', sizeof(request.className));
         return BytesOf(request);
     },
     Attach::Nothing, kIOReturnBadArgument, After::Survives},
    {"lookup with a descriptor", false,
     [] { return BytesOf(LookupServiceRequest{Header(Op::LookupService), "TestService"}); },
     Attach::Pipe, kIOReturnBadArgument, After::Survives},
    {"second open", true,
     [] { return BytesOf(OpenServiceRequest{Header(Op::OpenService), kTestServiceId, 0, 0}); },
     Attach::Nothing, kIOReturnStillOpen, After::Survives},
    {"open of an unknown entry", false,
     [] { return BytesOf(OpenServiceRequest{Header(Op::OpenService), 7, 0, 0}); }, Attach::Nothing,
     kIOReturnNotFound, After::Survives},
    {"call before open", false, [] { return CallWith([](auto&) {}); }, Attach::Nothing,
     kIOReturnNotOpen, After::Survives},
    {"map before open", false,
     [] { return BytesOf(MapMemoryRequest{Header(Op::MapMemory), 0, kIOMapAnywhere}); },
     Attach::Nothing, kIOReturnNotOpen, After::Survives},
    {"close before open", false, [] { return BytesOf(Header(Op::CloseService)); }, Attach::Nothing,
     kIOReturnNotOpen, After::Survives},
    {"call with seventeen scalars", true, [] { return CallWith([](auto& r) { r.scalarInputCount = 17; }); },
     Attach::Nothing, kIOReturnBadArgument, After::Survives},
    {"call wanting seventeen scalars back", true,
     [] { return CallWith([](auto& r) { r.scalarOutputCount = 17; }); }, Attach::Nothing,
     kIOReturnBadArgument, After::Survives},
    {"call wanting more structure back than fits", true,
     [] { return CallWith([](auto& r) { r.structureOutputSize = kMaxStructureSize + 1; }); },
     Attach::Nothing, kIOReturnBadArgument, After::Survives},
    {"call with less structure than it announces", true,
     [] { return CallWith([](auto& r) { r.structureInputSize = 40; }, 39); }, Attach::Nothing,
     kIOReturnBadArgument, After::Survives},
    {"call with more structure than it announces", true,
     [] { return CallWith([](auto& r) { r.structureInputSize = 4; }, 8); }, Attach::Nothing,
     kIOReturnBadArgument, After::Survives},
    {"call cut short", true,
     [] {
         Bytes bytes = CallWith([](auto&) {});
         // Keeps the full header and four bytes more, so the operation can be read but its
         // arguments are incomplete.
         bytes.resize(sizeof(RequestHeader) + 4);
         return bytes;
     },
     Attach::Nothing, kIOReturnBadArgument, After::Survives},
    {"map of the wrong size", true,
     [] {
         Bytes bytes = BytesOf(MapMemoryRequest{Header(Op::MapMemory), 0, kIOMapAnywhere});
         // One byte too many must be refused just as one too few is in the lookup case.
         bytes.push_back(0);
         return bytes;
     },
     Attach::Nothing, kIOReturnBadArgument, After::Survives},
    {"port announced, none attached", true, [] { return PortRequest(1); }, Attach::Nothing,
     kIOReturnBadArgument, After::Survives},
    {"port attached, none announced", true, [] { return PortRequest(0); }, Attach::Socket,
     kIOReturnBadArgument, After::Survives},
    {"port that is a pipe", true, [] { return PortRequest(1); }, Attach::Pipe, kIOReturnBadArgument,
     After::Survives},
    {"port flag out of range", true, [] { return PortRequest(2); }, Attach::Socket,
     kIOReturnBadArgument, After::Survives},
    {"close with trailing bytes", true,
     [] {
         Bytes bytes = BytesOf(Header(Op::CloseService));
         bytes.push_back(0);
         return bytes;
     },
     Attach::Nothing, kIOReturnBadArgument, After::Survives},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Failures then show the case name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class MalformedRequestTest : public ::testing::TestWithParam<Case> {
protected:
    FakePlatform platform;
};

// Whatever a peer attached to a refused request must not stay open in the
// server: the far end of our pipe or socket sees the last copy close.
bool AttachmentReleased(int farEnd)
{
    // POLLHUP arrives only when every copy of the other end is closed, so one left open in the
    // server makes this run into the timeout. The flag is tested separately because poll also
    // returns for plain readable data.
    pollfd watch{farEnd, POLLIN, 0};
    return poll(&watch, 1, 5000) == 1 && (watch.revents & POLLHUP);
}

// Sends one bad request, checks its reply and the release of its attachment, then tries the same
// connection again and finally a separate client.
TEST_P(MalformedRequestTest, IsRefusedCleanly)
{
    const Case& c = GetParam();
    RawPeer peer(platform.socketPath());
    if (c.openFirst) {
        ASSERT_EQ(peer.open(), kIOReturnSuccess);
    }

    // With nothing attached both ends stay -1, which leaves kept and sent empty and skips the
    // attachment check.
    int ends[2] = {-1, -1};
    if (c.attach == Attach::Pipe) {
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    }
    if (c.attach == Attach::Socket) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    }
    // The pipe's read end, or the socket's far end, stays with us.
    UniqueFd kept(ends[0]), sent(ends[1]);

    peer.send(c.request(), sent ? sent.get() : -1);
    // Our own copy has to go before the check below, or the far end would never see a hangup
    // whatever the server did.
    sent.reset();
    // Both sides are optional, so a case without a status passes only if the connection ended
    // without a reply.
    EXPECT_EQ(peer.reply(), c.status);
    if (kept) {
        EXPECT_TRUE(AttachmentReleased(kept.get()));
    }

    if (c.after == After::Survives) {
        peer.send(BytesOf(LookupServiceRequest{Header(Op::LookupService, 2), "TestService"}));
        EXPECT_EQ(peer.reply(), kIOReturnSuccess);
    } else {
        // For the wrong version this is the first sight of the end, since the reply above carried
        // a status. For the two short datagrams it is seen again.
        EXPECT_EQ(peer.reply(), std::nullopt);
    }

    // Everyone else is still served.
    io_service_t service = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("TestService"));
    io_connect_t connect = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connect), kIOReturnSuccess);
    uint64_t input = 1, output = 0;
    uint32_t count = 1;
    // Input 1 must come back as 2, so neither the initial 0 nor an unchanged copy of the input
    // would pass.
    EXPECT_EQ(IOConnectCallScalarMethod(connect, 0, &input, 1, &output, &count), kIOReturnSuccess);
    EXPECT_EQ(output, 2u);
    IOServiceClose(connect);
    IOObjectRelease(service);
}

INSTANTIATE_TEST_SUITE_P(Requests, MalformedRequestTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "second open" becomes second_open. Names must still differ after
                             // this. The cast is needed because isalnum is undefined for negative
                             // char values.
                             for (char& c : name)
                                 if (!std::isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });

class MisbehavingPeerTest : public ::testing::Test {
protected:
    FakePlatform platform;
};

// A peer that asks and hangs up before the answer: its client dies, and the
// server does not notice anything else.
TEST_F(MisbehavingPeerTest, ClosingMidRequestEndsOnlyThatClient)
{
    // Selector 1 is held back for 100 ms, giving the peer time to hang up before its answer is
    // ready. Other selectors are answered at once.
    platform.kernel.setMethod([](FakeKernel::ClientId client, skervalin::server::MethodArguments& arguments) {
        if (arguments.selector == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return FakeKernel::Echo(client, arguments);
    });
    {
        RawPeer peer(platform.socketPath());
        ASSERT_EQ(peer.open(), kIOReturnSuccess);
        // The reply is not read: the peer goes out of scope right after sending, which closes its
        // socket.
        peer.send(CallWith([](auto& r) { r.selector = 1; }));
    }
    // The second peer connects only after this wait, because the condition asks for exactly one
    // client, and that one dead.
    ASSERT_TRUE(platform.kernel.waitFor([](auto& all) { return all.size() == 1 && all.begin()->second.died; }));

    RawPeer other(platform.socketPath());
    EXPECT_EQ(other.open(), kIOReturnSuccess);
}

// A peer that keeps asking without reading its replies is cut off once its
// replies no longer fit, instead of making the server wait for it.
TEST_F(MisbehavingPeerTest, PeerThatNeverReadsIsCutOff)
{
    RawPeer flooder(platform.socketPath());
    ASSERT_EQ(flooder.open(), kIOReturnSuccess);
    // A well-formed call, so the unread replies are the only thing the server can object to.
    Bytes request = CallWith([](auto&) {});
    bool cutOff = false;
    // Bounds the loop, so a server that never cuts the peer off fails the test instead of hanging
    // it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cutOff && std::chrono::steady_clock::now() < deadline) {
        // MSG_DONTWAIT keeps the test itself from blocking when the server stops taking requests.
        int error = SendDatagram(flooder.get(), request.data(), request.size(), -1, MSG_DONTWAIT);
        // A full queue does not mean the connection has ended. Waiting up to 10 ms for room avoids
        // a busy loop.
        if (error == EAGAIN) {
            pollfd watch{flooder.get(), POLLOUT, 0};
            poll(&watch, 1, 10);
        } else if (error != 0) {
            // Any other error is taken as the server having closed the connection.
            cutOff = true;
        }
    }
    EXPECT_TRUE(cutOff);
    // The flooder is the only client so far, so the first entry is its own. This has to come
    // before the second peer opens.
    EXPECT_TRUE(platform.kernel.waitFor([](auto& all) { return all.begin()->second.died; }));

    RawPeer other(platform.socketPath());
    EXPECT_EQ(other.open(), kIOReturnSuccess);
}

} // namespace
