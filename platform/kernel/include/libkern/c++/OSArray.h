// SPDX-License-Identifier: GPL-3.0-or-later
// An ordered collection that holds one reference on each member.
#pragma once

#include <libkern/c++/OSObject.h>

#include <vector>

class OSArray : public OSObject {
    OSDeclareDefaultStructors(OSArray)
public:
    static OSArray* withCapacity(unsigned int capacity);

    unsigned int getCount() const { return (unsigned int)objects_.size(); }
    // Appends, adding a reference; false for a null object.
    bool setObject(OSObject* object);
    // No reference is added; null beyond the end.
    OSObject* getObject(unsigned int index) const;

protected:
    void free() override;

private:
    std::vector<OSObject*> objects_;
};
