// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Foundation/NSKeyedArchiver.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The one record that travels between host and viewers: a tag and an
// optional payload, archived by key as "tag" and "dataContent".
class MTMessage final : public NSCoding {
 public:
  MTMessage() = default;
  MTMessage(int32_t tag, std::optional<QByteArray> dataContent);

  int32_t tag() const { return m_tag; }
  void setTag(int32_t tag);
  // Absent and empty are different payloads.
  const std::optional<QByteArray>& dataContent() const { return m_dataContent; }
  // QByteArray shares by value: the record keeps its own copy either way.
  void setDataContent(std::optional<QByteArray> dataContent);

  const char* className() const override { return "MTMessage"; }
  void encodeWithCoder(NSKeyedArchiver& coder) const override;
  bool initWithCoder(NSKeyedUnarchiver& coder);

  // The keyed archive of the record. Made once and shared by every broker
  // that sends it, so a frame for many viewers is archived a single time.
  const QByteArray& archivedData() const;
  // Null, with the reason in `error`, for anything but an MTMessage archive.
  static std::shared_ptr<MTMessage> unarchive(const QByteArray& archive, QString* error);

 private:
  int32_t m_tag = 0;
  std::optional<QByteArray> m_dataContent;
  mutable QByteArray m_archive;  // empty until first asked for
};
