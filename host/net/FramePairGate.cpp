// SPDX-License-Identifier: GPL-3.0-or-later
#include "FramePairGate.h"

#include "MTMessageTags.h"

#include <QList>

#include <algorithm>

void FrameBacklogBound::headerQueued(const QByteArray& header, bool keyFrame) {
  m_headerBytes = uint64_t(header.size());
  m_headerIsKey = keyFrame;
}

void FrameBacklogBound::dataQueued(const QByteArray& data) {
  m_lastPair = m_headerBytes + uint64_t(data.size());
  if (m_headerIsKey) m_lastKeyPair = m_lastPair;
  m_headerBytes = 0;
  m_headerIsKey = false;
}

uint64_t FrameBacklogBound::bytes() const { return std::max(kMinBytes, kPairs * std::max(m_lastPair, m_lastKeyPair)); }

bool IsKeyFrameHeader(const QByteArray& header) {
  QList<QByteArray> fields = header.split(',');
  if (fields.size() < 3) return false;
  bool ok = false;
  int key = fields[2].toInt(&ok);
  return ok && key != 0;
}

bool IsFramePairMessage(const MTMessage& message) {
  return (message.tag() == TagStream || message.tag() == TagSample) && message.dataContent().has_value();
}

FramePairGate FramePairGate::Joining() {
  FramePairGate gate;
  gate.m_waitingForKeyFrame = true;
  gate.m_joining = true;
  return gate;
}

bool FramePairGate::admitHeader(bool keyFrame, bool behind) {
  // A pair after a gap must start a group of pictures, or the viewer's
  // decoder would build on frames it never got.
  if (behind || (m_waitingForKeyFrame && !keyFrame)) {
    m_waitingForKeyFrame = true;
    m_dropData = true;
    if (!m_joining) ++m_skippedPairs;
    return false;
  }
  m_waitingForKeyFrame = false;
  m_joining = false;
  m_dropData = false;
  return true;
}

bool FramePairGate::admitData() {
  bool admit = !m_dropData;
  m_dropData = false;
  return admit;
}
