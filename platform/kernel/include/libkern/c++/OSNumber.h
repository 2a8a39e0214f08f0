// SPDX-License-Identifier: GPL-3.0-or-later
// An unsigned number of 8 to 64 bits; the value is cut to its width.
#pragma once

#include <libkern/c++/OSObject.h>

class OSNumber : public OSObject {
    OSDeclareDefaultStructors(OSNumber)
public:
    // Null when numberOfBits is not 1 to 64.
    static OSNumber* withNumber(unsigned long long value, unsigned int numberOfBits);

    unsigned int numberOfBits() const { return bits_; }
    unsigned char unsigned8BitValue() const { return (unsigned char)value_; }
    unsigned short unsigned16BitValue() const { return (unsigned short)value_; }
    unsigned int unsigned32BitValue() const { return (unsigned int)value_; }
    unsigned long long unsigned64BitValue() const { return value_; }

private:
    unsigned long long value_ = 0;
    unsigned int bits_ = 64;
};
