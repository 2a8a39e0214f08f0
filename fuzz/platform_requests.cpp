// SPDX-License-Identifier: GPL-3.0-or-later
// platformd's request decoder on any datagrams a local process may send,
// with the real driver loaded behind it, so requests that pass the decoder
// reach the driver's external methods. Every reply must be well formed and
// echo its request; each input is one connection, which ends as died when it
// does not close its client itself.
//
// Input: records of [flags: 1 byte][length: 2 bytes, little-endian][datagram].
// flags bit 0 attaches a notification port (a SOCK_SEQPACKET socket), bit 1
// a descriptor that is no socket.
#include "DriverLoader.h"
#include "InstallLayout.h"
#include "PlatformProtocol.h"
#include "PlatformSocket.h"
#include "RegistryBackend.h"
#include "Session.h"

#include <IOKit/IOKernelGate.h>
#include <IOKit/IOLib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

using namespace skervalin;
using namespace skervalin::protocol;

namespace {

server::RegistryBackend* g_backend = nullptr;

void Check(bool holds) {
  if (!holds) abort();
}

// The datagram the session must answer, with what its reply has to show.
struct Sent {
  bool hasHeader;
  RequestHeader header;
  uint32_t structureOutputSize;  // what a CallMethod asked for
};

void CheckReplies(int peer, const Sent& sent) {
  alignas(CallMethodReply) unsigned char buffer[kMaxMessageSize];
  for (;;) {
    ReceivedDatagram reply = ReceiveDatagram(peer, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (reply.size <= 0) return;
    Check(!reply.truncated && reply.size >= (ssize_t)sizeof(ReplyHeader));
    ReplyHeader header;
    std::memcpy(&header, buffer, sizeof(header));
    Check(header.version == kVersion && sent.hasHeader);
    Check(header.op == sent.header.op && header.sequence == sent.header.sequence);
    // A descriptor travels only with a mapping that succeeded, and outputs
    // only with success.
    Check(!reply.descriptor == !(header.op == Op::MapMemory && header.status == kIOReturnSuccess));
    if (header.status != kIOReturnSuccess) {
      Check((size_t)reply.size == sizeof(ReplyHeader));
      continue;
    }
    if (header.op == Op::LookupService) Check((size_t)reply.size == sizeof(LookupServiceReply));
    if (header.op == Op::MapMemory) Check((size_t)reply.size == sizeof(MapMemoryReply));
    if (header.op == Op::CallMethod) {
      CallMethodReply fixed;
      Check(reply.size >= (ssize_t)sizeof(fixed));
      std::memcpy(&fixed, buffer, sizeof(fixed));
      Check(fixed.scalarOutputCount <= kMaxScalarCount);
      Check(fixed.structureOutputSize <= sent.structureOutputSize);
      Check((size_t)reply.size == sizeof(fixed) + fixed.structureOutputSize);
    }
  }
}

void Quiet(const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The driver logs every command; at thousands of inputs a second that
  // would be all the fuzzer does.
  if (!getenv("SKERVALIN_FUZZ_LOG")) IOLogSetSink(Quiet, nullptr);
  {
    IOKernelGate::Hold hold;
    if (LoadDrivers(skervalin::layout::ExtensionsDirectory(skervalin::layout::ProgramDirectory())).empty()) abort();
  }
  g_backend = new server::RegistryBackend;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) abort();
  UniqueFd peer(fds[1]);
  ucred self{getpid(), getuid(), getgid()};
  server::Session session(UniqueFd(fds[0]), self, *g_backend);

  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t flags = data[at];
    size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
    const uint8_t* datagram = data + at + 3;
    at += 3 + length;

    UniqueFd attached;
    if (flags & 1) {
      int port[2];
      if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, port) != 0) abort();
      close(port[0]);
      attached.reset(port[1]);
    } else if (flags & 2) {
      attached.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    // A zero-length datagram reads as the end of the connection.
    if (length == 0) break;
    if (SendDatagram(peer.get(), datagram, length, attached ? attached.get() : -1) != 0) break;
    attached.reset();

    Sent sent{length >= sizeof(RequestHeader), {}, 0};
    if (sent.hasHeader) std::memcpy(&sent.header, datagram, sizeof(sent.header));
    if (sent.hasHeader && sent.header.op == Op::CallMethod && length >= sizeof(CallMethodRequest)) {
      CallMethodRequest request;
      std::memcpy(&request, datagram, sizeof(request));
      sent.structureOutputSize = request.structureOutputSize;
    }
    bool keep = session.serveOne();
    CheckReplies(peer.get(), sent);
    if (!keep) break;
  }
  session.end();
  return 0;
}
