// SPDX-License-Identifier: GPL-3.0-or-later
// An immutable string value.
#pragma once

#include <libkern/c++/OSObject.h>

#include <string>

class OSString : public OSObject {
    OSDeclareDefaultStructors(OSString)
public:
    static OSString* withCString(const char* cString);

    const char* getCStringNoCopy() const { return text_.c_str(); }
    unsigned int getLength() const { return (unsigned int)text_.size(); }
    bool isEqualTo(const char* cString) const;

private:
    std::string text_;
};
