// SPDX-License-Identifier: GPL-3.0-or-later
// Run-time class information of the driver framework: every framework and
// driver class has one OSMetaClass, registered by name when the program loads.
//
// Seam for the platform: OSMetaClass::allocClassWithName("SkervalinDriver_client")
// creates an instance of a class named in a personality ("IOClass",
// "IOUserClientClass"); OSDynamicCast(Type, object) checks an object's class
// against Type and its subclasses.
//
// A class declares itself with OSDeclareDefaultStructors(Class) (or
// OSDeclareAbstractStructors) in its body and defines itself with
// OSDefineMetaClassAndStructors(Class, Super) (or ...AbstractStructors) in its
// source file. The definition also exports the C symbol
// OSMetaClassAnchor_<Class>: a library whose classes are only ever created by
// name names those anchors to the linker (--undefined) so that its objects are
// kept when it is linked statically.
#pragma once

#include <new>

class OSObject;

class OSMetaClass {
public:
    typedef OSObject* (*Allocator)();

    // Registers the class under its name. Called by the Define macros only.
    OSMetaClass(const char* className, const OSMetaClass* superClass, Allocator allocator);
    OSMetaClass(const OSMetaClass&) = delete;
    OSMetaClass& operator=(const OSMetaClass&) = delete;

    const char* getClassName() const { return className_; }
    const OSMetaClass* getSuperClass() const { return superClass_; }

    // A new, not yet initialised instance with a reference count of 1; null
    // for an abstract class.
    OSObject* alloc() const;

    // True when this class is `other` or derives from it.
    bool isSubclassOf(const OSMetaClass* other) const;

    static const OSMetaClass* getMetaClassWithName(const char* className);
    // A new instance of the class registered under that name; null when no
    // such class is registered or it is abstract.
    static OSObject* allocClassWithName(const char* className);

    // The object itself when it is of class `target` or a subclass, else null.
    static OSObject* checkMetaCast(const OSObject* object, const OSMetaClass* target);

private:
    const char* className_;
    const OSMetaClass* superClass_;
    Allocator allocator_;
};

#define OSTypeID(type) (&type::gMetaClass)
#define OSDynamicCast(type, inst) \
    (static_cast<type*>(OSMetaClass::checkMetaCast((inst), OSTypeID(type))))
#define OSTypeAlloc(type) (static_cast<type*>(OSTypeID(type)->alloc()))

#define OSDeclareCommonStructors(className)                 \
public:                                                     \
    static const OSMetaClass gMetaClass;                    \
    const OSMetaClass* getMetaClass() const override;       \
                                                            \
protected:                                                  \
    className();                                            \
    ~className() override;                                  \
                                                            \
private:                                                    \
    static OSObject* MetaClassAlloc();

#define OSDeclareDefaultStructors(className) OSDeclareCommonStructors(className)
#define OSDeclareAbstractStructors(className) OSDeclareCommonStructors(className)

#define OSDefineMetaClassCommon(className, superclassName, allocator)                     \
    const OSMetaClass className::gMetaClass(#className, OSTypeID(superclassName), allocator); \
    const OSMetaClass* className::getMetaClass() const { return &gMetaClass; }            \
    className::className() = default;                                                     \
    className::~className() = default;                                                    \
    extern "C" const void* const OSMetaClassAnchor_##className;                           \
    const void* const OSMetaClassAnchor_##className = &className::gMetaClass;

#define OSDefineMetaClassAndStructors(className, superclassName)                     \
    OSObject* className::MetaClassAlloc() { return new (std::nothrow) className; }    \
    OSDefineMetaClassCommon(className, superclassName, &className::MetaClassAlloc)

#define OSDefineMetaClassAndAbstractStructors(className, superclassName) \
    OSObject* className::MetaClassAlloc() { return nullptr; }             \
    OSDefineMetaClassCommon(className, superclassName, nullptr)

