// SPDX-License-Identifier: GPL-3.0-or-later
#include "bplist_check.h"

#include <cstring>
#include <vector>

namespace {

uint64_t ReadBigEndian(const uint8_t* p, unsigned width) {
  uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

bool Fits(uint64_t value, unsigned width) { return width >= 8 || value < (uint64_t{1} << (8 * width)); }

enum class Kind : uint8_t { Scalar, String, Array, Dict };

// An MTMessage archive has a few dozen objects; other writers of the format
// stay far below this. Bounding it bounds libplist's node allocations.
constexpr uint64_t kMaxObjects = 1024;

struct ObjectInfo {
  Kind kind = Kind::Scalar;
  uint64_t extent = 0;      // bytes of the object itself
  uint64_t count = 0;       // references that follow the header
  uint64_t refsOffset = 0;  // where the references begin
};

class Checker {
 public:
  Checker(const uint8_t* data, size_t size, QString* why) : m_data(data), m_size(size), m_why(why) {}

  bool run(int maxDepth) {
    if (m_size < 8 + 1 + 32) return fail(QStringLiteral("shorter than a header, one object and a trailer"));
    if (memcmp(m_data, "bplist00", 8) != 0) return fail(QStringLiteral("not a bplist00 property list"));
    const uint8_t* trailer = m_data + m_size - 32;
    m_offsetSize = trailer[6];
    m_refSize = trailer[7];
    m_count = ReadBigEndian(trailer + 8, 8);
    uint64_t top = ReadBigEndian(trailer + 16, 8);
    m_tableOffset = ReadBigEndian(trailer + 24, 8);
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
      return fail(QStringLiteral("offset or reference size outside 1 to 8 bytes"));
    if (m_count < 1) return fail(QStringLiteral("no objects"));
    if (top >= m_count) return fail(QStringLiteral("top object beyond the object count"));
    if (m_tableOffset < 9) return fail(QStringLiteral("offset table overlaps the header"));
    uint64_t objectArea = m_size - 32;
    if (m_tableOffset > objectArea || m_count > (objectArea - m_tableOffset) / m_offsetSize ||
        m_tableOffset + m_count * m_offsetSize != objectArea)
      return fail(QStringLiteral("offset table does not end at the trailer"));
    if (!Fits(m_count - 1, m_refSize)) return fail(QStringLiteral("reference size too small for the object count"));
    if (!Fits(m_tableOffset - 1, m_offsetSize)) return fail(QStringLiteral("offset size too small for the object area"));
    if (m_count > kMaxObjects) return fail(QStringLiteral("more objects than a message archive holds"));

    m_objects.resize(m_count);
    for (uint64_t i = 0; i < m_count; ++i) {
      uint64_t offset = ReadBigEndian(m_data + m_tableOffset + i * m_offsetSize, m_offsetSize);
      if (offset < 8 || offset >= m_tableOffset) return fail(QStringLiteral("object offset outside the object area"));
      if (!readObject(offset, &m_objects[i])) return false;
    }
    for (const ObjectInfo& object : m_objects)
      if (!checkReferences(object)) return false;
    m_state.assign(m_count, kUnvisited);
    m_expanded.assign(m_count, 0);
    if (!depthOf(top, 1, maxDepth)) return false;
    // libplist copies an object for every further reference to it, so a
    // small buffer of shared references could expand without bound.
    if (m_expanded[top] > 2 * uint64_t(m_size)) return fail(QStringLiteral("shared objects expand beyond twice the archive"));
    return true;
  }

 private:
  static constexpr int kUnvisited = -1;
  static constexpr int kInProgress = -2;
  static constexpr uint64_t kSaturated = UINT64_MAX / 2;

  bool fail(const QString& reason) {
    if (m_why) *m_why = reason;
    return false;
  }

  // The object's extent must end before the offset table.
  bool within(uint64_t offset, uint64_t length) {
    return length <= m_tableOffset && offset <= m_tableOffset - length;
  }

  bool readLength(uint64_t* at, uint8_t low, uint64_t* length) {
    if (low != 0x0F) {
      *length = low;
      return true;
    }
    if (!within(*at, 1)) return fail(QStringLiteral("object runs into the offset table"));
    uint8_t marker = m_data[*at];
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return fail(QStringLiteral("bad length of an object"));
    unsigned width = 1u << (marker & 0x0F);
    if (!within(*at + 1, width)) return fail(QStringLiteral("object runs into the offset table"));
    *length = ReadBigEndian(m_data + *at + 1, width);
    *at += 1 + width;
    return true;
  }

  bool readObject(uint64_t offset, ObjectInfo* info) {
    uint8_t marker = m_data[offset];
    uint8_t high = marker >> 4, low = marker & 0x0F;
    uint64_t at = offset + 1;
    uint64_t body = 0;
    switch (high) {
      case 0x0:
        if (marker != 0x00 && marker != 0x08 && marker != 0x09 && marker != 0x0F)
          return fail(QStringLiteral("unknown object marker"));
        break;
      case 0x1:
        if (low > 3) return fail(QStringLiteral("integer wider than 8 bytes"));
        body = 1u << low;
        break;
      case 0x2:
        if (low != 2 && low != 3) return fail(QStringLiteral("bad real number"));
        body = 1u << low;
        break;
      case 0x3:
        if (marker != 0x33) return fail(QStringLiteral("unknown object marker"));
        body = 8;
        break;
      case 0x4:
      case 0x5:
      case 0x6: {
        uint64_t length = 0;
        if (!readLength(&at, low, &length)) return false;
        if (high == 0x6 && length > UINT64_MAX / 2) return fail(QStringLiteral("object runs into the offset table"));
        body = high == 0x6 ? length * 2 : length;
        if (high != 0x4) info->kind = Kind::String;
        break;
      }
      case 0x8:
        if (low > 7) return fail(QStringLiteral("reference wider than 8 bytes"));
        body = low + 1;
        break;
      case 0xA:
      case 0xC:
      case 0xD: {
        uint64_t length = 0;
        if (!readLength(&at, low, &length)) return false;
        uint64_t refs = high == 0xD ? length * 2 : length;
        if (length > m_tableOffset || refs > m_tableOffset / m_refSize)
          return fail(QStringLiteral("container runs into the offset table"));
        info->kind = high == 0xD ? Kind::Dict : Kind::Array;
        info->count = refs;
        info->refsOffset = at;
        body = refs * m_refSize;
        break;
      }
      default:
        return fail(QStringLiteral("unknown object marker"));
    }
    if (!within(at, body)) return fail(QStringLiteral("object runs into the offset table"));
    info->extent = at + body - offset;
    return true;
  }

  uint64_t reference(const ObjectInfo& object, uint64_t i) const {
    return ReadBigEndian(m_data + object.refsOffset + i * m_refSize, m_refSize);
  }

  bool checkReferences(const ObjectInfo& object) {
    for (uint64_t i = 0; i < object.count; ++i) {
      uint64_t ref = reference(object, i);
      if (ref >= m_count) return fail(QStringLiteral("reference beyond the object count"));
      bool isKey = object.kind == Kind::Dict && i < object.count / 2;
      if (isKey && m_objects[ref].kind != Kind::String) return fail(QStringLiteral("dictionary key is not a string"));
    }
    return true;
  }

  // Containers count one level each; shared objects are measured once.
  bool depthOf(uint64_t index, int level, int maxDepth) {
    const ObjectInfo& object = m_objects[index];
    if (object.kind != Kind::Array && object.kind != Kind::Dict) {
      m_expanded[index] = object.extent;
      return true;
    }
    if (m_state[index] == kInProgress) return fail(QStringLiteral("containers refer to each other in a cycle"));
    if (m_state[index] != kUnvisited) {
      if (level - 1 + m_state[index] > maxDepth) return fail(QStringLiteral("containers nested too deeply"));
      return true;
    }
    if (level > maxDepth) return fail(QStringLiteral("containers nested too deeply"));
    m_state[index] = kInProgress;
    int below = 0;
    uint64_t expanded = object.extent;
    for (uint64_t i = 0; i < object.count; ++i) {
      uint64_t child = reference(object, i);
      if (!depthOf(child, level + 1, maxDepth)) return false;
      if (m_state[child] > below) below = m_state[child];
      expanded = m_expanded[child] > kSaturated - expanded ? kSaturated : expanded + m_expanded[child];
    }
    m_state[index] = below + 1;
    m_expanded[index] = expanded;
    return true;
  }

  const uint8_t* m_data;
  size_t m_size;
  QString* m_why;
  unsigned m_offsetSize = 0, m_refSize = 0;
  uint64_t m_count = 0, m_tableOffset = 0;
  std::vector<ObjectInfo> m_objects;
  std::vector<int> m_state;          // height of each container once measured
  std::vector<uint64_t> m_expanded;  // bytes of each object with its references expanded
};

}  // namespace

bool CheckBinaryPlist(const uint8_t* data, size_t size, int maxDepth, QString* why) {
  return Checker(data, size, why).run(maxDepth);
}
