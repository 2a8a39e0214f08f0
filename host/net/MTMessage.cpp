// SPDX-License-Identifier: GPL-3.0-or-later
#include "MTMessage.h"

MTMessage::MTMessage(int32_t tag, std::optional<QByteArray> dataContent)
    : m_tag(tag), m_dataContent(std::move(dataContent)) {}

void MTMessage::setTag(int32_t tag) {
  m_tag = tag;
  m_archive.clear();
}

void MTMessage::setDataContent(std::optional<QByteArray> dataContent) {
  m_dataContent = std::move(dataContent);
  m_archive.clear();
}

void MTMessage::encodeWithCoder(NSKeyedArchiver& coder) const {
  coder.encodeInt32(m_tag, "tag");
  coder.encodeDataObject(m_dataContent, "dataContent");
}

bool MTMessage::initWithCoder(NSKeyedUnarchiver& coder) {
  return coder.decodeInt32ForKey("tag", &m_tag) && coder.decodeDataObjectForKey("dataContent", &m_dataContent);
}

const QByteArray& MTMessage::archivedData() const {
  if (m_archive.isEmpty()) m_archive = NSKeyedArchiver::archivedDataWithRootObject(*this);
  return m_archive;
}

std::shared_ptr<MTMessage> MTMessage::unarchive(const QByteArray& archive, QString* error) {
  auto message = std::make_shared<MTMessage>();
  bool ok = NSKeyedUnarchiver::unarchiveRootObject(
      archive, "MTMessage", [&](NSKeyedUnarchiver& coder) { return message->initWithCoder(coder); }, error);
  return ok ? message : nullptr;
}
