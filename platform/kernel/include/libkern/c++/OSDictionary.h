// SPDX-License-Identifier: GPL-3.0-or-later
// A collection of objects keyed by string, in insertion order; it holds one
// reference on each value.
#pragma once

#include <libkern/c++/OSObject.h>

#include <string>
#include <vector>

class OSDictionary : public OSObject {
    OSDeclareDefaultStructors(OSDictionary)
public:
    static OSDictionary* withCapacity(unsigned int capacity);
    // A new dictionary holding the same values (a shallow copy).
    static OSDictionary* withDictionary(const OSDictionary* dictionary);

    unsigned int getCount() const { return (unsigned int)entries_.size(); }
    // Adds a reference to the value and drops the one on a value it replaces;
    // false for a null key or value.
    bool setObject(const char* key, OSObject* value);
    // No reference is added; null when the key is absent.
    OSObject* getObject(const char* key) const;
    void removeObject(const char* key);

    // Walking the entries in insertion order; null beyond the end.
    const char* getKeyAtIndex(unsigned int index) const;
    OSObject* getObjectAtIndex(unsigned int index) const;

protected:
    void free() override;

private:
    struct Entry {
        std::string key;
        OSObject* value;
    };
    std::vector<Entry> entries_;
};
