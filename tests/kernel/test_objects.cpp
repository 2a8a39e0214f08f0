// SPDX-License-Identifier: GPL-3.0-or-later
// Object model, collections and the property-list reader.
#include <IOKit/IOService.h>
#include <IOKit/IOUserClient.h>
#include <IOKit/graphics/IOFramebuffer.h>
#include <libkern/c++/OSContainers.h>
#include <libkern/c++/OSUnserialize.h>

#include <gtest/gtest.h>

#include <string>

namespace {

int gCountedFreed = 0;

class KernelTestCounted : public OSObject {
    OSDeclareDefaultStructors(KernelTestCounted)
protected:
    void free() override
    {
        ++gCountedFreed;
        OSObject::free();
    }
};

} // namespace

OSDefineMetaClassAndStructors(KernelTestCounted, OSObject)

TEST(OSMetaClass, CreatesRegisteredConcreteClassesByName)
{
    struct Case {
        const char* name;
        const OSMetaClass* expected; // null: nothing is created
    } cases[] = {
        {"IOService", OSTypeID(IOService)},
        {"IOUserClient", OSTypeID(IOUserClient)},
        {"KernelTestCounted", OSTypeID(KernelTestCounted)},
        {"IOFramebuffer", nullptr}, // abstract
        {"NoSuchClass", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        OSObject* object = OSMetaClass::allocClassWithName(c.name);
        if (!c.expected) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->getMetaClass(), c.expected);
        EXPECT_EQ(object->getRetainCount(), 1);
        object->release();
    }
}

TEST(OSMetaClass, DynamicCastFollowsTheClassChain)
{
    OSObject* client = OSMetaClass::allocClassWithName("IOUserClient");
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(OSDynamicCast(IOUserClient, client), client);
    EXPECT_EQ(OSDynamicCast(IOService, client), client);
    EXPECT_EQ(OSDynamicCast(OSObject, client), client);
    EXPECT_EQ(OSDynamicCast(IOFramebuffer, client), nullptr);
    EXPECT_EQ(OSDynamicCast(OSString, client), nullptr);
    EXPECT_EQ(OSDynamicCast(IOService, static_cast<OSObject*>(nullptr)), nullptr);
    client->release();
}

TEST(OSObject, LastReleaseFreesOnce)
{
    gCountedFreed = 0;
    KernelTestCounted* object = OSTypeAlloc(KernelTestCounted);
    object->retain();
    EXPECT_EQ(object->getRetainCount(), 2);
    object->release();
    EXPECT_EQ(gCountedFreed, 0);
    object->release();
    EXPECT_EQ(gCountedFreed, 1);
}

TEST(OSDictionary, HoldsOneReferencePerValue)
{
    gCountedFreed = 0;
    KernelTestCounted* first = OSTypeAlloc(KernelTestCounted);
    KernelTestCounted* second = OSTypeAlloc(KernelTestCounted);
    OSDictionary* dictionary = OSDictionary::withCapacity(2);

    ASSERT_TRUE(dictionary->setObject("key", first));
    EXPECT_EQ(first->getRetainCount(), 2);
    ASSERT_TRUE(dictionary->setObject("key", second)); // replaces: drops its reference on first
    EXPECT_EQ(first->getRetainCount(), 1);
    EXPECT_EQ(dictionary->getCount(), 1u);
    EXPECT_EQ(dictionary->getObject("key"), second);
    EXPECT_FALSE(dictionary->setObject("other", nullptr));
    EXPECT_FALSE(dictionary->setObject(nullptr, first));

    OSDictionary* copy = OSDictionary::withDictionary(dictionary);
    EXPECT_EQ(second->getRetainCount(), 3);
    copy->release();
    dictionary->removeObject("key");
    EXPECT_EQ(dictionary->getObject("key"), nullptr);
    EXPECT_EQ(second->getRetainCount(), 1);

    dictionary->setObject("again", second);
    dictionary->release(); // drops the value it still holds
    EXPECT_EQ(second->getRetainCount(), 1);
    first->release();
    second->release();
    EXPECT_EQ(gCountedFreed, 2);
}

TEST(OSDictionary, WalksEntriesInInsertionOrder)
{
    OSDictionary* dictionary = OSDictionary::withCapacity(0);
    for (const char* key : {"zeta", "alpha", "mid"})
        dictionary->setObject(key, kOSBooleanTrue);
    ASSERT_EQ(dictionary->getCount(), 3u);
    EXPECT_STREQ(dictionary->getKeyAtIndex(0), "zeta");
    EXPECT_STREQ(dictionary->getKeyAtIndex(1), "alpha");
    EXPECT_STREQ(dictionary->getKeyAtIndex(2), "mid");
    EXPECT_EQ(dictionary->getKeyAtIndex(3), nullptr);
    EXPECT_EQ(dictionary->getObjectAtIndex(3), nullptr);
    dictionary->release();
}

TEST(OSArray, HoldsOneReferencePerMember)
{
    gCountedFreed = 0;
    KernelTestCounted* member = OSTypeAlloc(KernelTestCounted);
    OSArray* array = OSArray::withCapacity(1);
    EXPECT_TRUE(array->setObject(member));
    EXPECT_TRUE(array->setObject(member));
    EXPECT_FALSE(array->setObject(nullptr));
    EXPECT_EQ(array->getCount(), 2u);
    EXPECT_EQ(array->getObject(1), member);
    EXPECT_EQ(array->getObject(2), nullptr);
    EXPECT_EQ(member->getRetainCount(), 3);
    array->release();
    member->release();
    EXPECT_EQ(gCountedFreed, 1);
}

TEST(OSNumber, ValueIsCutToItsWidth)
{
    OSNumber* number = OSNumber::withNumber(0x1234ABCDull, 16);
    EXPECT_EQ(number->unsigned64BitValue(), 0xABCDull);
    number->release();

    number = OSNumber::withNumber(0x1'0000'0F00ull, 64);
    EXPECT_EQ(number->unsigned32BitValue(), 0x0F00u);
    EXPECT_EQ(number->unsigned64BitValue(), 0x1'0000'0F00ull);
    number->release();

    EXPECT_EQ(OSNumber::withNumber(1, 0), nullptr);
    EXPECT_EQ(OSNumber::withNumber(1, 65), nullptr);
}

TEST(OSBoolean, SingletonsSurviveAnyRelease)
{
    EXPECT_EQ(OSBoolean::withBoolean(true), kOSBooleanTrue);
    EXPECT_EQ(OSBoolean::withBoolean(false), kOSBooleanFalse);
    kOSBooleanTrue->release();
    kOSBooleanTrue->release();
    EXPECT_TRUE(kOSBooleanTrue->isTrue());
    EXPECT_TRUE(kOSBooleanFalse->isFalse());
}

namespace {

OSObject* unserialize(const std::string& xml, std::string* error = nullptr)
{
    OSString* reason = nullptr;
    OSObject* object = OSUnserializeXML(xml.data(), xml.size(), &reason);
    if (reason) {
        if (error)
            *error = reason->getCStringNoCopy();
        reason->release();
    }
    return object;
}

std::string plist(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" +
           body + "</plist>";
}

} // namespace

TEST(OSUnserializeXML, BuildsNestedCollections)
{
    OSObject* root = unserialize(plist("<dict>"
                                       "<key>name</key><string>Skervalin</string>"
                                       "<key>load</key><true/>"
                                       "<key>off</key><false/>"
                                       "<key>size</key><dict><key>width</key><integer>3840</integer></dict>"
                                       "<key>list</key><array><integer>1</integer><string>two</string></array>"
                                       "</dict>"));
    OSDictionary* dictionary = OSDynamicCast(OSDictionary, root);
    ASSERT_NE(dictionary, nullptr);
    EXPECT_STREQ(OSDynamicCast(OSString, dictionary->getObject("name"))->getCStringNoCopy(), "Skervalin");
    EXPECT_EQ(dictionary->getObject("load"), kOSBooleanTrue);
    EXPECT_EQ(dictionary->getObject("off"), kOSBooleanFalse);
    OSDictionary* size = OSDynamicCast(OSDictionary, dictionary->getObject("size"));
    ASSERT_NE(size, nullptr);
    OSNumber* width = OSDynamicCast(OSNumber, size->getObject("width"));
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->unsigned32BitValue(), 3840u);
    EXPECT_EQ(width->numberOfBits(), 64u);
    OSArray* list = OSDynamicCast(OSArray, dictionary->getObject("list"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getCount(), 2u);
    EXPECT_EQ(OSDynamicCast(OSNumber, list->getObject(0))->unsigned64BitValue(), 1u);
    EXPECT_TRUE(OSDynamicCast(OSString, list->getObject(1))->isEqualTo("two"));
    root->release();
}

TEST(OSUnserializeXML, RefusesWhatItCannotRepresent)
{
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "<array>";
    for (int i = 0; i < 40; ++i)
        deep += "</array>";
    struct Case {
        const char* what;
        std::string document;
    } cases[] = {
        {"empty", ""},
        {"not XML", "IOClass=SkervalinDriver_ZerimStudio"},
        {"unterminated", plist("<dict><key>a</key><string>b</string>")},
        {"data value", plist("<dict><key>a</key><data>AAEC</data></dict>")},
        {"real value", plist("<array><real>1.5</real></array>")},
        {"nested too deeply", plist(deep)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        OSObject* object = unserialize(c.document, &error);
        EXPECT_EQ(object, nullptr);
        EXPECT_FALSE(error.empty());
        if (object)
            object->release();
    }
}
