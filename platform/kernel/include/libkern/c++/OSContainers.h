// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's collections and values.
#pragma once

#include <libkern/c++/OSArray.h>
#include <libkern/c++/OSBoolean.h>
#include <libkern/c++/OSDictionary.h>
#include <libkern/c++/OSNumber.h>
#include <libkern/c++/OSString.h>
