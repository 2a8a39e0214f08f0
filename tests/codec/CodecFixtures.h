// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "Array.h"
#include "TestPicture.h"

// A generated picture in the framebuffer's layout.
struct Frame {
  int width;
  int height;
  int lineSize;
  std::vector<unsigned char> bytes;

  Frame(int w, int h, int rowBytes, int index = 0)
      : width(w), height(h), lineSize(rowBytes), bytes(static_cast<size_t>(rowBytes) * h) {
    DrawTestPicture(bytes.data(), width, height, lineSize, index);
  }
  static Frame Framebuffer(int w, int h, int index = 0) { return Frame(w, h, w * 4 + 32, index); }

  unsigned char* row(int r) { return bytes.data() + static_cast<size_t>(r) * lineSize; }
  unsigned char* pixel(int x, int y) { return row(y) + 4 * x; }
};

inline std::vector<unsigned char> Bytes(const Array<unsigned char>& a) {
  return {a.data, a.data + a.length};
}

// Coding type of the first video object plane in an MPEG-4 Part 2 packet:
// 'I', 'P', 'B', 'S', or '?' when there is none.
inline char VopType(const Array<unsigned char>& packet) {
  for (int i = 0; i + 4 < packet.length; ++i) {
    const unsigned char* p = packet.data + i;
    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB6) return "IPBS"[p[4] >> 6];
  }
  return '?';
}
