// SPDX-License-Identifier: GPL-3.0-or-later
// The keyed archive: the writer's layout, what the reader accepts from other
// writers, and the decoding rules. Malformed archives are in tests/net/malformed.
#include "Foundation/NSKeyedArchiver.h"

#include "plist_ptr.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// A record shaped like the system's message, so the tests stay in this layer.
struct Record final : NSCoding {
  int32_t tag = 0;
  // No value and an empty array are different states, and the round trip has to preserve the
  // difference.
  std::optional<QByteArray> data;
  const char* className() const override { return "MTMessage"; }
  // The order of these calls is the order of the keys in the archived object, which the layout
  // test checks.
  void encodeWithCoder(NSKeyedArchiver& coder) const override {
    coder.encodeInt32(tag, "tag");
    coder.encodeDataObject(data, "dataContent");
  }
};

bool Decode(const QByteArray& archive, Record* out, QString* error = nullptr) {
  return NSKeyedUnarchiver::unarchiveRootObject(
      archive, "MTMessage",
      [&](NSKeyedUnarchiver& coder) {
        // The second field is decoded only if the first succeeds, so after a failure the record
        // may hold a new tag beside its old data.
        return coder.decodeInt32ForKey("tag", &out->tag) && coder.decodeDataObjectForKey("dataContent", &out->data);
      },
      error);
}

PlistPtr Parse(const QByteArray& bytes) {
  // Stays null when the bytes do not parse, which callers have to check before using the result.
  plist_t node = nullptr;
  plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &node);
  return PlistPtr(node);
}

// Returns the keys in stored order, not sorted, so that comparisons also check the writer's
// ordering.
std::vector<std::string> Keys(plist_t dict) {
  std::vector<std::string> keys;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dict, it, &key, &value);
    if (!key) break;
    keys.emplace_back(key);
    // Each key is a copy that the caller must free. The value belongs to the dictionary and is
    // left alone.
    free(key);
  }
  free(it);
  return keys;
}

uint64_t Uid(plist_t node) {
  // A missing node or one of another type yields the largest 64-bit value, which matches none of
  // the small indexes expected by the tests.
  uint64_t value = ~0ull;
  if (node && plist_get_node_type(node) == PLIST_UID) plist_get_uid_val(node, &value);
  return value;
}

std::string String(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return "<not a string>";
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  // Copies the text out, because the pointer refers to memory inside the node.
  return std::string(text, length);
}

}  // namespace

TEST(KeyedArchiveWriter, LaysOutObjectsAsThePlatformArchiverDoes) {
  Record withData;
  withData.tag = 7;
  withData.data = QByteArray("\x01\x02\x03", 3);
  Record withoutData;
  withoutData.tag = 7;

  // Runs the same checks with and without data, since the payload object shifts the index of the
  // class dictionary.
  for (const Record* record : {&withData, &withoutData}) {
    SCOPED_TRACE(record->data ? "with payload" : "without payload");
    QByteArray bytes = NSKeyedArchiver::archivedDataWithRootObject(*record);
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    PlistPtr top = Parse(bytes);
    ASSERT_TRUE(top);
    EXPECT_EQ(Keys(top.get()), (std::vector<std::string>{"$version", "$archiver", "$top", "$objects"}));
    EXPECT_EQ(String(plist_dict_get_item(top.get(), "$archiver")), "NSKeyedArchiver");
    uint64_t version = 0;
    plist_get_uint_val(plist_dict_get_item(top.get(), "$version"), &version);
    EXPECT_EQ(version, 100000u);
    // References are indexes into $objects. Index 0 is taken by the "$null" entry, so the root
    // object comes at 1.
    EXPECT_EQ(Uid(plist_dict_get_item(plist_dict_get_item(top.get(), "$top"), "root")), 1u);

    plist_t objects = plist_dict_get_item(top.get(), "$objects");
    // With data the array is $null, root, data, class, which puts the class at 3. Without data it
    // moves to 2. It is the last entry either way, hence the size of classIndex + 1.
    uint32_t classIndex = record->data ? 3 : 2;
    ASSERT_EQ(plist_array_get_size(objects), classIndex + 1);
    EXPECT_EQ(String(plist_array_get_item(objects, 0)), "$null");

    plist_t root = plist_array_get_item(objects, 1);
    // Fields in the order encoded, the class reference last.
    EXPECT_EQ(Keys(root), (std::vector<std::string>{"tag", "dataContent", "$class"}));
    uint64_t tag = 0;
    ASSERT_EQ(plist_get_node_type(plist_dict_get_item(root, "tag")), PLIST_UINT);
    plist_get_uint_val(plist_dict_get_item(root, "tag"), &tag);
    EXPECT_EQ(tag, 7u);
    // An absent payload is still written as a key, but refers to index 0, the "$null" entry.
    EXPECT_EQ(Uid(plist_dict_get_item(root, "dataContent")), record->data ? 2u : 0u);
    EXPECT_EQ(Uid(plist_dict_get_item(root, "$class")), classIndex);
    if (record->data) {
      uint64_t length = 0;
      const char* bytesOut = plist_get_data_ptr(plist_array_get_item(objects, 2), &length);
      EXPECT_EQ(QByteArray(bytesOut, qsizetype(length)), *record->data);
    }

    plist_t classDictionary = plist_array_get_item(objects, classIndex);
    EXPECT_EQ(String(plist_dict_get_item(classDictionary, "$classname")), "MTMessage");
    plist_t classes = plist_dict_get_item(classDictionary, "$classes");
    // The chain runs from the object's own class to its base, so the order of the two names
    // matters.
    ASSERT_EQ(plist_array_get_size(classes), 2u);
    EXPECT_EQ(String(plist_array_get_item(classes, 0)), "MTMessage");
    EXPECT_EQ(String(plist_array_get_item(classes, 1)), "NSObject");
  }
}

TEST(KeyedArchiveWriter, WritesNegativeTagsInTheSignedEightByteForm) {
  Record record;
  // In two's complement the lowest byte of -7 is 256 - 7 = 249, or 0xf9, and the seven bytes above
  // it are 0xff.
  record.tag = -7;
  QByteArray bytes = NSKeyedArchiver::archivedDataWithRootObject(record);
  // 0x13: an 8-byte integer, the only width a reader takes as signed.
  EXPECT_TRUE(bytes.contains(QByteArray("\x13\xff\xff\xff\xff\xff\xff\xff\xf9", 9)));
}

TEST(KeyedArchive, RoundTripsEveryTagWidthAndPayloadKind) {
  // The values sit on either side of the width limits: 255 fits one byte and 256 needs two, 65535
  // fits two and 65536 needs four. The negative ones and the two extremes cover the signed range.
  const int32_t tags[] = {0, 1, 255, 256, 65535, 65536, INT32_MAX, -1, -129, INT32_MIN};
  // Absent, empty and short payloads, then one whose length no longer fits in 16 bits.
  const std::optional<QByteArray> payloads[] = {std::nullopt, QByteArray(""), QByteArray("hello"),
                                                QByteArray(300000, '\xab')};
  for (int32_t tag : tags) {
    for (const auto& payload : payloads) {
      SCOPED_TRACE(testing::Message() << "tag " << tag << ", payload " << (payload ? payload->size() : -1));
      Record in;
      in.tag = tag;
      in.data = payload;
      Record out;
      // Starting from values that differ from the input exposes a decoder that leaves a field
      // untouched. With an absent payload the old data has to be cleared as well.
      out.tag = 12345;
      out.data = QByteArray("stale");
      QString error;
      ASSERT_TRUE(Decode(NSKeyedArchiver::archivedDataWithRootObject(in), &out, &error)) << error.toStdString();
      EXPECT_EQ(out.tag, tag);
      // Fatal on a mismatch, because the comparison below dereferences the decoded value.
      ASSERT_EQ(out.data.has_value(), payload.has_value());
      if (payload) {
        EXPECT_EQ(*out.data, *payload);
      }
    }
  }
}

// Archives as other writers of the format produce them, built node by node.
namespace {

struct ForeignArchive {
  enum class Payload { Data, NSDataDictionary, NSMutableDataDictionary, NSDataDictionaryByReference, Null };
  Payload payload = Payload::Data;
  bool classFirst = false;  // class dictionary before the root object
  uint64_t tagBits = 42;    // as libplist holds it

  QByteArray build() const {
    // Indexes: 0 "$null", then either root, payload..., class or class, root, payload...
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    // Returns a node with no parent yet; the array it is appended to takes over ownership.
    auto classDictionary = [](const char* name, std::vector<const char*> chain) {
      plist_t dict = plist_new_dict();
      plist_t classes = plist_new_array();
      for (const char* c : chain) plist_array_append_item(classes, plist_new_string(c));
      plist_dict_set_item(dict, "$classes", classes);
      plist_dict_set_item(dict, "$classname", plist_new_string(name));
      return dict;
    };
    uint64_t classUid = 0, rootUid = 0;
    if (classFirst) {
      // The size just before an append is the index the new entry will get. Every reference below
      // is worked out this way.
      classUid = plist_array_get_size(objects);
      plist_array_append_item(objects, classDictionary("MTMessage", {"MTMessage", "NSObject"}));
    }
    rootUid = plist_array_get_size(objects);
    plist_t root = plist_new_dict();
    // Appended while still empty so that its index is fixed before the payload and class follow.
    // The array keeps this very node, so the pointer can be used to fill it in later.
    plist_array_append_item(objects, root);
    // Index 0 is "$null", so the Null case needs no object of its own.
    uint64_t payloadUid = 0;
    const char bytes[] = "payload";
    switch (payload) {
      case Payload::Null:
        break;
      case Payload::Data:
        payloadUid = plist_array_get_size(objects);
        // Seven bytes are the text without the terminating zero of the array.
        plist_array_append_item(objects, plist_new_data(bytes, 7));
        break;
      case Payload::NSDataDictionary:
      case Payload::NSMutableDataDictionary:
      // The data sits one level down, in a dictionary with its own class entry. By reference and
      // with the class last, the indexes are 1 root, 2 wrapper, 3 NSData class, 4 data, 5
      // MTMessage class.
      case Payload::NSDataDictionaryByReference: {
        bool mutableData = payload == Payload::NSMutableDataDictionary;
        payloadUid = plist_array_get_size(objects);
        plist_t wrapper = plist_new_dict();
        plist_array_append_item(objects, wrapper);
        uint64_t wrapperClass = plist_array_get_size(objects);
        plist_array_append_item(objects, mutableData ? classDictionary("NSMutableData", {"NSMutableData", "NSData", "NSObject"})
                                                     : classDictionary("NSData", {"NSData", "NSObject"}));
        if (payload == Payload::NSDataDictionaryByReference) {
          uint64_t dataUid = plist_array_get_size(objects);
          plist_array_append_item(objects, plist_new_data(bytes, 7));
          plist_dict_set_item(wrapper, "NS.data", plist_new_uid(dataUid));
        } else {
          // Here the bytes are stored directly in the wrapper instead of through an index, so no
          // further array entry is added.
          plist_dict_set_item(wrapper, "NS.data", plist_new_data(bytes, 7));
        }
        plist_dict_set_item(wrapper, "$class", plist_new_uid(wrapperClass));
        break;
      }
    }
    if (!classFirst) {
      classUid = plist_array_get_size(objects);
      plist_array_append_item(objects, classDictionary("MTMessage", {"MTMessage", "NSObject"}));
    }
    // Keys in another order than ours.
    plist_dict_set_item(root, "$class", plist_new_uid(classUid));
    plist_dict_set_item(root, "dataContent", plist_new_uid(payloadUid));
    plist_dict_set_item(root, "tag", plist_new_uint(tagBits));

    // Owns the whole tree: everything is attached below it, so releasing this one node releases
    // the rest.
    PlistPtr top(plist_new_dict());
    plist_t references = plist_new_dict();
    plist_dict_set_item(references, "root", plist_new_uid(rootUid));
    plist_dict_set_item(top.get(), "$objects", objects);
    plist_dict_set_item(top.get(), "$top", references);
    plist_dict_set_item(top.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(top.get(), "$version", plist_new_uint(100000));
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(top.get(), &out, &length);
    // Copies the bytes, so libplist's buffer can be released on the next line.
    QByteArray archive(out, qsizetype(length));
    plist_to_bin_free(out);
    return archive;
  }
};

}  // namespace

TEST(KeyedArchiveReader, AcceptsOtherWritersLayouts) {
  using P = ForeignArchive::Payload;
  struct Case {
    const char* what;
    // The rows set the payload form and the class position; tagBits keeps its default, which is
    // where the expected 42 comes from.
    ForeignArchive archive;
    std::optional<QByteArray> payload;
  } cases[] = {
      {"plain data, class last", {P::Data, false}, QByteArray("payload")},
      {"plain data, class first", {P::Data, true}, QByteArray("payload")},
      {"NSData dictionary", {P::NSDataDictionary, false}, QByteArray("payload")},
      {"NSMutableData dictionary", {P::NSMutableDataDictionary, true}, QByteArray("payload")},
      {"NS.data by reference", {P::NSDataDictionaryByReference, false}, QByteArray("payload")},
      {"null payload", {P::Null, true}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record out;
    QString error;
    ASSERT_TRUE(Decode(c.archive.build(), &out, &error)) << error.toStdString();
    EXPECT_EQ(out.tag, 42);
    // Compares the optionals themselves, so an empty array in place of a missing payload would
    // fail.
    EXPECT_EQ(out.data, c.payload);
  }
}

TEST(KeyedArchiveReader, RefusesTagsOutsideThe32BitRange) {
  struct Case {
    // Cutting the value down to 32 bits would not be enough: 0x100000000 would turn into 0 and
    // 0xffffffff7fffffff into INT32_MAX, both plausible tags.
    uint64_t bits;
    bool accepted;
    int32_t tag;
  } cases[] = {
      {0x7fffffffull, true, INT32_MAX},
      {0xffffffff80000000ull, true, INT32_MIN},   // 8-byte -2^31
      {0x80000000ull, false, 0},                  // 4-byte unsigned 2^31
      {0xffffffffull, false, 0},                  // 4-byte unsigned, not -1
      {0xffffffff7fffffffull, false, 0},          // 8-byte -2^31 - 1
      {0x100000000ull, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.bits);
    ForeignArchive archive;
    archive.tagBits = c.bits;
    Record out;
    QString error;
    EXPECT_EQ(Decode(archive.build(), &out, &error), c.accepted) << error.toStdString();
    if (c.accepted) {
      EXPECT_EQ(out.tag, c.tag);
    } else {
      // A refusal has to come with a message, not just a false result.
      EXPECT_FALSE(error.isEmpty());
    }
  }
}

TEST(KeyedArchiveReader, RefusesArchivesOfAnotherRootClass) {
  Record record;
  // The archive itself is well formed and the decoding callback below accepts everything, so the
  // class name is what must cause the refusal.
  QByteArray archive = NSKeyedArchiver::archivedDataWithRootObject(record);
  QString error;
  EXPECT_FALSE(NSKeyedUnarchiver::unarchiveRootObject(archive, "MTOtherMessage", [](NSKeyedUnarchiver&) { return true; },
                                                      &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(KeyedArchiveReader, RefusesArchivesBeyondTheSizeBound) {
  // The bound is checked before anything is parsed, whatever the bytes.
  QByteArray huge(qsizetype(kNSKeyedArchiveMaxLength + 1), '\0');
  // With a valid signature in place, the refusal cannot be put down to a missing header; the
  // message check below confirms that size was the reason.
  memcpy(huge.data(), "bplist00", 8);
  Record out;
  QString error;
  EXPECT_FALSE(Decode(huge, &out, &error));
  EXPECT_TRUE(error.contains("too large")) << error.toStdString();
}

// Every single-byte corruption and every truncation of a real archive is
// either refused or decodes to a record; none may crash or read out of
// bounds (the sanitizer builds check the latter).
TEST(KeyedArchiveReader, SurvivesEveryByteFlipAndTruncation) {
  Record record;
  record.tag = -5;
  record.data = QByteArray("abcdefgh");
  const QByteArray archive = NSKeyedArchiver::archivedDataWithRootObject(record);
  int refused = 0;
  for (qsizetype i = 0; i < archive.size(); ++i) {
    // The masks flip the lowest bit, the highest bit and all eight bits, giving small and large
    // changes to lengths, offsets and type markers.
    for (char mask : {'\x01', '\x80', '\xff'}) {
      QByteArray bent = archive;
      bent[i] = char(bent[i] ^ mask);
      Record out;
      // Either outcome is allowed, because a flip inside the payload bytes simply yields a
      // different valid record.
      refused += !Decode(bent, &out);
    }
    Record out;
    // The length runs from 0 to one byte short of the whole. A binary plist keeps its trailer at
    // the very end, so each cut damages it and must be refused.
    EXPECT_FALSE(Decode(archive.left(i), &out)) << "truncated to " << i;
  }
  // Guards against a reader that accepts everything; the exact count depends on where the flips
  // land.
  EXPECT_GT(refused, 0);
}
