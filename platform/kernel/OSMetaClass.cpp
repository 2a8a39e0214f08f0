// SPDX-License-Identifier: GPL-3.0-or-later
#include <libkern/c++/OSObject.h>

#include <map>
#include <mutex>
#include <string>

namespace {

struct ClassTable {
    std::mutex mutex;
    std::map<std::string, const OSMetaClass*> classes;
};

// Classes register from static initialisers of many files, so the table is
// built on first use.
ClassTable& classTable()
{
    static ClassTable table;
    return table;
}

} // namespace

OSMetaClass::OSMetaClass(const char* className, const OSMetaClass* superClass, Allocator allocator)
    : className_(className), superClass_(superClass), allocator_(allocator)
{
    ClassTable& table = classTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.classes.emplace(className, this);
}

OSObject* OSMetaClass::alloc() const
{
    return allocator_ ? allocator_() : nullptr;
}

bool OSMetaClass::isSubclassOf(const OSMetaClass* other) const
{
    for (const OSMetaClass* c = this; c; c = c->superClass_) {
        if (c == other)
            return true;
    }
    return false;
}

const OSMetaClass* OSMetaClass::getMetaClassWithName(const char* className)
{
    if (!className)
        return nullptr;
    ClassTable& table = classTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.classes.find(className);
    return it == table.classes.end() ? nullptr : it->second;
}

OSObject* OSMetaClass::allocClassWithName(const char* className)
{
    const OSMetaClass* meta = getMetaClassWithName(className);
    return meta ? meta->alloc() : nullptr;
}

OSObject* OSMetaClass::checkMetaCast(const OSObject* object, const OSMetaClass* target)
{
    if (!object || !object->getMetaClass()->isSubclassOf(target))
        return nullptr;
    return const_cast<OSObject*>(object);
}

// The root class has no superclass, so it is defined by hand.
const OSMetaClass OSObject::gMetaClass("OSObject", nullptr, nullptr);

const OSMetaClass* OSObject::getMetaClass() const
{
    return &gMetaClass;
}

OSObject::OSObject() = default;
OSObject::~OSObject() = default;

bool OSObject::init()
{
    return true;
}

void OSObject::retain() const
{
    retainCount_.fetch_add(1, std::memory_order_relaxed);
}

void OSObject::release() const
{
    if (retainCount_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        const_cast<OSObject*>(this)->free();
}

int OSObject::getRetainCount() const
{
    return retainCount_.load(std::memory_order_relaxed);
}

void OSObject::free()
{
    delete this;
}
