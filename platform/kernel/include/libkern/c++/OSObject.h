// SPDX-License-Identifier: GPL-3.0-or-later
// The root of every framework object: a reference count, and free() when the
// last reference goes.
#pragma once

#include <libkern/c++/OSMetaClass.h>

#include <atomic>

class OSObject {
public:
    static const OSMetaClass gMetaClass;
    virtual const OSMetaClass* getMetaClass() const;

    virtual bool init();

    virtual void retain() const;
    // Drops one reference; the last one calls free().
    virtual void release() const;
    virtual int getRetainCount() const;

    OSObject(const OSObject&) = delete;
    OSObject& operator=(const OSObject&) = delete;

protected:
    OSObject();
    virtual ~OSObject();

    // Releases what the object holds; subclasses call their base last. The
    // base destroys the object.
    virtual void free();

private:
    mutable std::atomic<int> retainCount_{1};
};
