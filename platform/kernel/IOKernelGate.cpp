// SPDX-License-Identifier: GPL-3.0-or-later
#include <IOKit/IOKernelGate.h>

#include <mutex>

namespace {

std::recursive_mutex& gate()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

void IOKernelGate::lock()
{
    gate().lock();
}

void IOKernelGate::unlock()
{
    gate().unlock();
}

bool IOKernelGate::try_lock()
{
    return gate().try_lock();
}
