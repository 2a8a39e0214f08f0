// SPDX-License-Identifier: GPL-3.0-or-later
// TXT record bytes from the network, turned into a dictionary and back.
#include "Foundation/NSNetServices.h"

#include <gtest/gtest.h>

TEST(TXTRecord, ParsesLengthPrefixedEntriesAndStopsAtATruncatedOne) {
  using Dictionary = std::map<QString, QByteArray>;
  struct Case {
    const char* what;
    // Lengths are given explicitly because a record may hold zero bytes, as the "k=x=" case does.
    // Each length byte is a literal of its own, since "\x05a" would read the a as another hex
    // digit.
    QByteArray bytes;
    Dictionary expected;
  } cases[] = {
      {"empty record", QByteArray(), {}},
      {"the single empty string of an empty record", QByteArray(1, '\0'), {}},
      {"two entries", QByteArray("\x05" "a=one" "\x03" "b=2", 10), {{"a", "one"}, {"b", "2"}}},
      {"key without value", QByteArray("\x04" "flag", 5), {{"flag", QByteArray()}}},
      {"value holding '=' and binary", QByteArray("\x06" "k=x=\x00\xff", 7), {{"k", QByteArray("x=\0\xff", 4)}}},
      {"first of a repeated key counts", QByteArray("\x03" "k=1" "\x03" "k=2", 8), {{"k", "1"}}},
      {"entry without a key is skipped", QByteArray("\x02" "=x" "\x03" "a=b", 7), {{"a", "b"}}},
      {"length beyond the end", QByteArray("\x03" "a=b" "\x09" "c=d", 8), {{"a", "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In the last case the length byte 9 has only three bytes after it, so that entry is dropped
    // while a=b before it stays.
    EXPECT_EQ(NSNetService::dictionaryFromTXTRecordData(c.bytes), c.expected);
  }
}

TEST(TXTRecord, DictionaryRoundTripsAndIsDescribedAsThePlatformDoes) {
  std::map<QString, QByteArray> dictionary{{"model", "tablet"}, {"v", "10"}};
  QByteArray txt = NSNetService::dataFromTXTRecordDictionary(dictionary);
  // Only the dictionary is compared, not the bytes between, so the order of entries in the record
  // is left open.
  EXPECT_EQ(NSNetService::dictionaryFromTXTRecordData(txt), dictionary);
  // Values print as hex in groups of four bytes: the six bytes of "tablet" give 7461626c and 6574,
  // and "10" gives 3130.
  EXPECT_EQ(NSNetService::describeTXTRecordDictionary(dictionary).toStdString(),
            "{\n    model = <7461626c 6574>;\n    v = <3130>;\n}");
  EXPECT_EQ(NSNetService::describeTXTRecordDictionary({}).toStdString(), "{}");
}
