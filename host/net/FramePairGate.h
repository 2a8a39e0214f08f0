// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MTMessage.h"

#include <QByteArray>

#include <cstdint>

// A viewer that stops reading must not make the host hold every frame for
// it: past a bound of unsent bytes it misses whole frame pairs (the tag-102
// header and the tag-101 data after it) and picks up again at a key frame,
// where its decoder can start afresh. Everything else still reaches it.

// The bound of one viewer's unsent bytes: a few frame pairs at the size the
// stream has now. The last key-frame pair counts too, as it is the largest
// of its group and the others must not be refused while it drains.
class FrameBacklogBound {
 public:
  static constexpr uint64_t kPairs = 4;
  // Tiny frames of a still picture must not shrink the bound to nothing.
  static constexpr uint64_t kMinBytes = 1u << 20;

  void headerQueued(const QByteArray& header, bool keyFrame);
  void dataQueued(const QByteArray& data);
  uint64_t bytes() const;

 private:
  uint64_t m_headerBytes = 0;
  bool m_headerIsKey = false;
  uint64_t m_lastPair = 0;
  uint64_t m_lastKeyPair = 0;
};

// The third field of the header "W,H,key,fps,topLength".
bool IsKeyFrameHeader(const QByteArray& header);
// A frame's header (tag 102) or data (tag 101 with a payload); the greeting's
// reply is a tag 101 without one.
bool IsFramePairMessage(const MTMessage& message);

// Which frame pairs reach one viewer.
class FramePairGate {
 public:
  // A viewer that joins a running stream: nothing reaches it before a key
  // frame, as its decoder has none of the pictures a predicted frame builds on.
  static FramePairGate Joining();

  // At a header; `behind` says the viewer's unsent bytes are over the bound.
  bool admitHeader(bool keyFrame, bool behind);
  // At frame data: it goes exactly when its header went.
  bool admitData();

  // Pairs missed after the first one went; a joiner's wait misses nothing.
  uint64_t skippedPairs() const { return m_skippedPairs; }
  bool waitingForKeyFrame() const { return m_waitingForKeyFrame; }
  // Waiting for its first pair rather than for one after a gap.
  bool joining() const { return m_joining; }

 private:
  bool m_waitingForKeyFrame = false;
  bool m_joining = false;
  bool m_dropData = false;
  uint64_t m_skippedPairs = 0;
};
