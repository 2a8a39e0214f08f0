// SPDX-License-Identifier: GPL-3.0-or-later
// The two boolean values. They are shared singletons: retain and release do
// nothing, and they are never freed.
#pragma once

#include <libkern/c++/OSObject.h>

class OSBoolean : public OSObject {
    OSDeclareDefaultStructors(OSBoolean)
public:
    static OSBoolean* withBoolean(bool value);

    bool getValue() const { return value_; }
    bool isTrue() const { return value_; }
    bool isFalse() const { return !value_; }

    void retain() const override {}
    void release() const override {}

private:
    bool value_ = false;
    friend struct OSBooleanSingletons;
};

extern OSBoolean* const kOSBooleanTrue;
extern OSBoolean* const kOSBooleanFalse;
