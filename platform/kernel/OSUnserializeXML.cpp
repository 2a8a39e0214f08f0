// SPDX-License-Identifier: GPL-3.0-or-later
// Backend: libplist's XML reader, then one walk that builds the objects.
#include <libkern/c++/OSContainers.h>
#include <libkern/c++/OSUnserialize.h>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Deeper than any personality needs; bounds the recursion on hostile input.
constexpr int kMaxDepth = 32;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct ObjectRelease {
    void operator()(OSObject* object) const { object->release(); }
};
using ObjectPtr = std::unique_ptr<OSObject, ObjectRelease>;

ObjectPtr convert(plist_t node, int depth, std::string& error);

ObjectPtr convertDictionary(plist_t node, int depth, std::string& error)
{
    ObjectPtr dictionary(OSDictionary::withCapacity(plist_dict_get_size(node)));
    if (!dictionary) {
        error = "out of memory";
        return nullptr;
    }
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    std::unique_ptr<void, decltype(&std::free)> iterOwner(iter, &std::free);
    for (;;) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &rawKey, &value);
        std::unique_ptr<char, decltype(&std::free)> key(rawKey, &std::free);
        if (!value)
            break;
        ObjectPtr object = convert(value, depth + 1, error);
        if (!object)
            return nullptr;
        static_cast<OSDictionary*>(dictionary.get())->setObject(key.get(), object.get());
    }
    return dictionary;
}

ObjectPtr convertArray(plist_t node, int depth, std::string& error)
{
    uint32_t count = plist_array_get_size(node);
    ObjectPtr array(OSArray::withCapacity(count));
    if (!array) {
        error = "out of memory";
        return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ObjectPtr object = convert(plist_array_get_item(node, i), depth + 1, error);
        if (!object)
            return nullptr;
        static_cast<OSArray*>(array.get())->setObject(object.get());
    }
    return array;
}

ObjectPtr convert(plist_t node, int depth, std::string& error)
{
    if (depth > kMaxDepth) {
        error = "nested too deeply";
        return nullptr;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        return convertDictionary(node, depth, error);
    case PLIST_ARRAY:
        return convertArray(node, depth, error);
    case PLIST_STRING: {
        char* raw = nullptr;
        plist_get_string_val(node, &raw);
        std::unique_ptr<char, decltype(&std::free)> text(raw, &std::free);
        return ObjectPtr(OSString::withCString(text ? text.get() : ""));
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return ObjectPtr(OSNumber::withNumber(value, 64));
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return ObjectPtr(OSBoolean::withBoolean(value != 0));
    }
    default:
        error = "unsupported value type";
        return nullptr;
    }
}

} // namespace

OSObject* OSUnserializeXML(const char* buffer, size_t bufferSize, OSString** errorString)
{
    std::string error;
    ObjectPtr root;
    if (!buffer || bufferSize == 0 || bufferSize > UINT32_MAX) {
        error = "no document";
    } else {
        plist_t raw = nullptr;
        plist_from_xml(buffer, (uint32_t)bufferSize, &raw);
        PlistPtr document(raw);
        if (!document)
            error = "not an XML property list";
        else
            root = convert(document.get(), 0, error);
    }
    if (!root && errorString)
        *errorString = OSString::withCString(error.c_str());
    return root.release();
}
