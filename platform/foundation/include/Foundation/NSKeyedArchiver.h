// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Keyed archives in the binary property-list layout of the platform's
// archiver, so that peers written for that platform read and write them.

// Largest archive the unarchiver accepts; larger input is refused unread.
inline constexpr size_t kNSKeyedArchiveMaxLength = 64u * 1024 * 1024;

class NSKeyedArchiver;
class NSKeyedUnarchiver;

// An object that can be archived. Every archived class here derives directly
// from NSObject, so its class chain is {className(), "NSObject"}.
class NSCoding {
 public:
  virtual ~NSCoding() = default;
  virtual const char* className() const = 0;
  virtual void encodeWithCoder(NSKeyedArchiver& coder) const = 0;
};

class NSKeyedArchiver {
 public:
  // One archiving pass: the root object encodes its fields, then the class
  // dictionary and the "$class" reference are added, as the platform does.
  static QByteArray archivedDataWithRootObject(const NSCoding& root);

  void encodeInt32(int32_t value, const char* key);
  // An absent buffer is written as the null reference.
  void encodeDataObject(const std::optional<QByteArray>& data, const char* key);

  ~NSKeyedArchiver();
  NSKeyedArchiver(const NSKeyedArchiver&) = delete;
  NSKeyedArchiver& operator=(const NSKeyedArchiver&) = delete;

 private:
  NSKeyedArchiver();
  struct State;
  std::unique_ptr<State> m_state;
};

class NSKeyedUnarchiver {
 public:
  // Decodes the root object, which must be of class `className`: checks the
  // container, then calls `decode` on it. Returns false with the reason in
  // `error` when the bytes are not such an archive or `decode` refuses.
  static bool unarchiveRootObject(const QByteArray& archive, const char* className,
                                  const std::function<bool(NSKeyedUnarchiver&)>& decode,
                                  QString* error);

  // False (with the reason recorded) when the key is missing or its value
  // is not an integer in the 32-bit range.
  bool decodeInt32ForKey(const char* key, int32_t* value);
  // Accepts a data object, an NSData / NSMutableData dictionary holding
  // "NS.data", or the null reference (value becomes absent). False otherwise.
  bool decodeDataObjectForKey(const char* key, std::optional<QByteArray>* value);

  ~NSKeyedUnarchiver();
  NSKeyedUnarchiver(const NSKeyedUnarchiver&) = delete;
  NSKeyedUnarchiver& operator=(const NSKeyedUnarchiver&) = delete;

 private:
  NSKeyedUnarchiver();
  struct State;
  std::unique_ptr<State> m_state;
};
