// SPDX-License-Identifier: GPL-3.0-or-later
#include <libkern/c++/OSContainers.h>


OSDefineMetaClassAndStructors(OSString, OSObject)

OSString* OSString::withCString(const char* cString)
{
    if (!cString)
        return nullptr;
    OSString* string = OSTypeAlloc(OSString);
    if (string)
        string->text_ = cString;
    return string;
}

bool OSString::isEqualTo(const char* cString) const
{
    return cString && text_ == cString;
}

OSDefineMetaClassAndStructors(OSNumber, OSObject)

OSNumber* OSNumber::withNumber(unsigned long long value, unsigned int numberOfBits)
{
    if (numberOfBits < 1 || numberOfBits > 64)
        return nullptr;
    OSNumber* number = OSTypeAlloc(OSNumber);
    if (!number)
        return nullptr;
    number->bits_ = numberOfBits;
    number->value_ = numberOfBits == 64 ? value : value & ((1ull << numberOfBits) - 1);
    return number;
}

OSDefineMetaClassAndStructors(OSBoolean, OSObject)

struct OSBooleanSingletons {
    OSBoolean yes;
    OSBoolean no;
    OSBooleanSingletons() { yes.value_ = true; }
};

static OSBooleanSingletons booleans;
OSBoolean* const kOSBooleanTrue = &booleans.yes;
OSBoolean* const kOSBooleanFalse = &booleans.no;

OSBoolean* OSBoolean::withBoolean(bool value)
{
    return value ? kOSBooleanTrue : kOSBooleanFalse;
}

OSDefineMetaClassAndStructors(OSArray, OSObject)

OSArray* OSArray::withCapacity(unsigned int capacity)
{
    OSArray* array = OSTypeAlloc(OSArray);
    if (array)
        array->objects_.reserve(capacity);
    return array;
}

bool OSArray::setObject(OSObject* object)
{
    if (!object)
        return false;
    object->retain();
    objects_.push_back(object);
    return true;
}

OSObject* OSArray::getObject(unsigned int index) const
{
    return index < objects_.size() ? objects_[index] : nullptr;
}

void OSArray::free()
{
    for (OSObject* object : objects_)
        object->release();
    objects_.clear();
    OSObject::free();
}

OSDefineMetaClassAndStructors(OSDictionary, OSObject)

OSDictionary* OSDictionary::withCapacity(unsigned int capacity)
{
    OSDictionary* dictionary = OSTypeAlloc(OSDictionary);
    if (dictionary)
        dictionary->entries_.reserve(capacity);
    return dictionary;
}

OSDictionary* OSDictionary::withDictionary(const OSDictionary* source)
{
    OSDictionary* dictionary = withCapacity(source ? source->getCount() : 0);
    if (dictionary && source) {
        for (const Entry& entry : source->entries_)
            dictionary->setObject(entry.key.c_str(), entry.value);
    }
    return dictionary;
}

bool OSDictionary::setObject(const char* key, OSObject* value)
{
    if (!key || !value)
        return false;
    value->retain();
    for (Entry& entry : entries_) {
        if (entry.key == key) {
            OSObject* old = entry.value;
            entry.value = value;
            old->release();
            return true;
        }
    }
    entries_.push_back({key, value});
    return true;
}

OSObject* OSDictionary::getObject(const char* key) const
{
    if (!key)
        return nullptr;
    for (const Entry& entry : entries_) {
        if (entry.key == key)
            return entry.value;
    }
    return nullptr;
}

void OSDictionary::removeObject(const char* key)
{
    if (!key)
        return;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->key == key) {
            OSObject* old = it->value;
            entries_.erase(it);
            old->release();
            return;
        }
    }
}

const char* OSDictionary::getKeyAtIndex(unsigned int index) const
{
    return index < entries_.size() ? entries_[index].key.c_str() : nullptr;
}

OSObject* OSDictionary::getObjectAtIndex(unsigned int index) const
{
    return index < entries_.size() ? entries_[index].value : nullptr;
}

void OSDictionary::free()
{
    for (Entry& entry : entries_)
        entry.value->release();
    entries_.clear();
    OSObject::free();
}
