// SPDX-License-Identifier: GPL-3.0-or-later
// External-method calls.
#include "Objects.h"

#include <cstring>

using namespace skervalin::iokit;
using namespace skervalin::protocol;

kern_return_t IOConnectCallMethod(mach_port_t connection, uint32_t selector,
                                  const uint64_t* input, uint32_t inputCnt,
                                  const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt,
                                  void* outputStruct, size_t* outputStructCnt)
{
    uint32_t scalarRoom = outputCnt ? *outputCnt : 0;
    size_t structureRoom = outputStructCnt ? *outputStructCnt : 0;
    if (inputCnt > kMaxScalarCount || (inputCnt && !input)
        || inputStructCnt > kMaxStructureSize || (inputStructCnt && !inputStruct)
        || scalarRoom > kMaxScalarCount || (scalarRoom && !output)
        || structureRoom > kMaxStructureSize || (structureRoom && !outputStruct))
        return kIOReturnBadArgument;
    std::optional<std::shared_ptr<UserClient>> client = FindObject<std::shared_ptr<UserClient>>(connection);
    if (!client)
        return kIOReturnBadArgument;

    alignas(CallMethodRequest) unsigned char buffer[kMaxMessageSize];
    auto* request = new (buffer) CallMethodRequest{};
    request->header.op = Op::CallMethod;
    request->selector = selector;
    request->scalarInputCount = inputCnt;
    request->structureInputSize = (uint32_t)inputStructCnt;
    request->scalarOutputCount = scalarRoom;
    request->structureOutputSize = (uint32_t)structureRoom;
    if (inputCnt)
        std::memcpy(request->scalarInput, input, inputCnt * sizeof(uint64_t));
    if (inputStructCnt)
        std::memcpy(buffer + sizeof(CallMethodRequest), inputStruct, inputStructCnt);

    // The reply reuses the buffer: the request has gone by then.
    Reply received;
    IOReturn status = (*client)->connection->transact(
        &request->header, sizeof(CallMethodRequest) + inputStructCnt, -1, buffer, sizeof(buffer),
        &received);
    if (status != kIOReturnSuccess)
        return status;
    CallMethodReply reply;
    if (received.size < sizeof(reply))
        return kIOReturnIPCError;
    std::memcpy(&reply, buffer, sizeof(reply));
    if (reply.scalarOutputCount > scalarRoom || reply.structureOutputSize > structureRoom
        || received.size != sizeof(reply) + reply.structureOutputSize)
        return kIOReturnIPCError;

    if (reply.scalarOutputCount)
        std::memcpy(output, reply.scalarOutput, reply.scalarOutputCount * sizeof(uint64_t));
    if (reply.structureOutputSize)
        std::memcpy(outputStruct, buffer + sizeof(reply), reply.structureOutputSize);
    if (outputCnt)
        *outputCnt = reply.scalarOutputCount;
    if (outputStructCnt)
        *outputStructCnt = reply.structureOutputSize;
    return kIOReturnSuccess;
}

kern_return_t IOConnectCallScalarMethod(mach_port_t connection, uint32_t selector,
                                        const uint64_t* input, uint32_t inputCnt,
                                        uint64_t* output, uint32_t* outputCnt)
{
    return IOConnectCallMethod(connection, selector, input, inputCnt, nullptr, 0, output, outputCnt,
                               nullptr, nullptr);
}
