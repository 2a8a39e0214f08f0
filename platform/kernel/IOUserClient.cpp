// SPDX-License-Identifier: GPL-3.0-or-later
#include <IOKit/IOUserClient.h>

OSDefineMetaClassAndStructors(IOUserClient, IOService)

bool IOUserClient::initWithTask(task_t owningTask, void* securityID, UInt32 type,
                                OSDictionary* properties)
{
    (void)owningTask;
    (void)securityID;
    (void)type;
    return IOService::init(properties);
}

namespace {

bool matchesExactly(const IOExternalMethodArguments& args, const IOExternalMethodDispatch& dispatch)
{
    return args.scalarInputCount == dispatch.checkScalarInputCount &&
           args.structureInputSize == dispatch.checkStructureInputSize &&
           args.scalarOutputCount == dispatch.checkScalarOutputCount &&
           args.structureOutputSize == dispatch.checkStructureOutputSize;
}

// A count or size promises a buffer; a method must never find none behind it.
bool hasBuffers(const IOExternalMethodArguments& args)
{
    return (!args.scalarInputCount || args.scalarInput) &&
           (!args.structureInputSize || args.structureInput) &&
           (!args.scalarOutputCount || args.scalarOutput) &&
           (!args.structureOutputSize || args.structureOutput);
}

} // namespace

IOReturn IOUserClient::externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                      IOExternalMethodDispatch* dispatch, OSObject* target,
                                      void* reference)
{
    (void)selector;
    if (!dispatch || !dispatch->function)
        return kIOReturnUnsupported;
    if (!arguments || !matchesExactly(*arguments, *dispatch) || !hasBuffers(*arguments))
        return kIOReturnBadArgument;
    return dispatch->function(target ? target : this, reference, arguments);
}

IOReturn IOUserClient::clientMemoryForType(UInt32 type, IOOptionBits* options,
                                           IOMemoryDescriptor** memory)
{
    (void)type;
    (void)options;
    (void)memory;
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::registerNotificationPort(mach_port_t port, UInt32 type,
                                                io_user_reference_t refCon)
{
    (void)port;
    (void)type;
    (void)refCon;
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::clientClose()
{
    return kIOReturnUnsupported;
}

IOReturn IOUserClient::clientDied()
{
    return clientClose();
}

void IOUserClient::setAsyncReference64(OSAsyncReference64 asyncRef, mach_port_t wakePort,
                                       mach_vm_address_t callback, io_user_reference_t refcon)
{
    asyncRef[kIOAsyncReservedIndex] = wakePort;
    asyncRef[kIOAsyncCalloutFuncIndex] = callback;
    asyncRef[kIOAsyncCalloutRefconIndex] = refcon;
}

IOReturn IOUserClient::sendAsyncResult64(OSAsyncReference64 reference, IOReturn result,
                                         io_user_reference_t args[], UInt32 numArgs)
{
    return IOAsyncPort::send(reference, result, args, numArgs);
}
