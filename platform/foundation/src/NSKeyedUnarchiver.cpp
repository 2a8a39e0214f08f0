// SPDX-License-Identifier: GPL-3.0-or-later
#include "Foundation/NSKeyedArchiver.h"

#include "bplist_check.h"
#include "keyed_archive_keys.h"
#include "plist_ptr.h"

#include <cstring>

namespace {

// Top dictionary, "$objects", an object's dictionary, its "$classes": the
// deepest nesting a keyed archive of one flat object needs.
constexpr int kMaxArchiveNesting = 4;

bool IsString(plist_t node, const char* text) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return false;
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  return value && length == strlen(text) && memcmp(value, text, length) == 0;
}

}  // namespace

struct NSKeyedUnarchiver::State {
  PlistPtr archive;
  plist_t objects = nullptr;
  plist_t root = nullptr;
  QString error;

  bool fail(const QString& why) {
    if (error.isEmpty()) error = why;
    return false;
  }

  // Follows a reference into "$objects"; UID 0 is the null object.
  bool object(plist_t uidNode, plist_t* out, uint64_t* uid) {
    if (!uidNode || plist_get_node_type(uidNode) != PLIST_UID) return fail(QStringLiteral("value is not an object reference"));
    plist_get_uid_val(uidNode, uid);
    if (*uid >= plist_array_get_size(objects)) return fail(QStringLiteral("object reference beyond \"$objects\""));
    *out = plist_array_get_item(objects, static_cast<uint32_t>(*uid));
    return true;
  }

  bool classNameOf(plist_t dictionary, const char* const* accepted, size_t count) {
    plist_t classNode = nullptr;
    uint64_t uid = 0;
    if (!object(plist_dict_get_item(dictionary, "$class"), &classNode, &uid)) return false;
    if (uid == 0 || plist_get_node_type(classNode) != PLIST_DICT) return fail(QStringLiteral("\"$class\" is not a class"));
    plist_t name = plist_dict_get_item(classNode, "$classname");
    for (size_t i = 0; i < count; ++i)
      if (IsString(name, accepted[i])) return true;
    return fail(QStringLiteral("object of an unexpected class"));
  }

  bool open(const QByteArray& bytes, const char* className) {
    if (static_cast<size_t>(bytes.size()) > kNSKeyedArchiveMaxLength) return fail(QStringLiteral("archive too large"));
    QString why;
    if (!CheckBinaryPlist(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), kMaxArchiveNesting, &why))
      return fail(why);
    plist_t parsed = nullptr;
    plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &parsed);
    archive.reset(parsed);
    if (!parsed) return fail(QStringLiteral("property list does not parse"));
    if (plist_get_node_type(parsed) != PLIST_DICT) return fail(QStringLiteral("top object is not a dictionary"));
    if (!IsString(plist_dict_get_item(parsed, "$archiver"), kArchiverName)) return fail(QStringLiteral("not a keyed archive"));
    plist_t version = plist_dict_get_item(parsed, "$version");
    uint64_t versionValue = 0;
    if (!version || plist_get_node_type(version) != PLIST_UINT) return fail(QStringLiteral("no archive version"));
    plist_get_uint_val(version, &versionValue);
    if (versionValue != kArchiverVersion) return fail(QStringLiteral("unknown archive version"));
    objects = plist_dict_get_item(parsed, "$objects");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || plist_array_get_size(objects) < 2)
      return fail(QStringLiteral("no \"$objects\""));
    if (!IsString(plist_array_get_item(objects, 0), "$null")) return fail(QStringLiteral("\"$objects\" does not begin with \"$null\""));
    plist_t top = plist_dict_get_item(parsed, "$top");
    if (!top || plist_get_node_type(top) != PLIST_DICT) return fail(QStringLiteral("no \"$top\""));
    uint64_t uid = 0;
    if (!object(plist_dict_get_item(top, "root"), &root, &uid)) return false;
    if (uid == 0 || plist_get_node_type(root) != PLIST_DICT) return fail(QStringLiteral("root is not an object"));
    const char* names[] = {className};
    return classNameOf(root, names, 1);
  }
};

NSKeyedUnarchiver::NSKeyedUnarchiver() : m_state(std::make_unique<State>()) {}
NSKeyedUnarchiver::~NSKeyedUnarchiver() = default;

bool NSKeyedUnarchiver::unarchiveRootObject(const QByteArray& archive, const char* className,
                                            const std::function<bool(NSKeyedUnarchiver&)>& decode,
                                            QString* error) {
  NSKeyedUnarchiver unarchiver;
  bool ok = unarchiver.m_state->open(archive, className) && decode(unarchiver);
  if (!ok && error) {
    *error = unarchiver.m_state->error.isEmpty() ? QStringLiteral("object refused its fields") : unarchiver.m_state->error;
  }
  return ok;
}

bool NSKeyedUnarchiver::decodeInt32ForKey(const char* key, int32_t* value) {
  plist_t node = plist_dict_get_item(m_state->root, EscapedArchiveKey(key).c_str());
  if (!node) return m_state->fail(QStringLiteral("no \"%1\"").arg(key));
  if (plist_get_node_type(node) != PLIST_UINT) return m_state->fail(QStringLiteral("\"%1\" is not an integer").arg(key));
  uint64_t raw = 0;
  plist_get_uint_val(node, &raw);
  // Only the 8-byte form carries a sign, and libplist hands it over as the
  // same 64 bits, so reading them as signed gives every writer's value.
  int64_t signedValue = static_cast<int64_t>(raw);
  if (signedValue < INT32_MIN || signedValue > INT32_MAX)
    return m_state->fail(QStringLiteral("\"%1\" is outside the 32-bit range").arg(key));
  *value = static_cast<int32_t>(signedValue);
  return true;
}

bool NSKeyedUnarchiver::decodeDataObjectForKey(const char* key, std::optional<QByteArray>* value) {
  plist_t reference = plist_dict_get_item(m_state->root, EscapedArchiveKey(key).c_str());
  if (!reference) return m_state->fail(QStringLiteral("no \"%1\"").arg(key));
  plist_t node = nullptr;
  uint64_t uid = 0;
  if (!m_state->object(reference, &node, &uid)) return false;
  if (uid == 0) {
    value->reset();
    return true;
  }
  if (plist_get_node_type(node) == PLIST_DICT) {
    const char* dataClasses[] = {"NSData", "NSMutableData"};
    if (!m_state->classNameOf(node, dataClasses, 2)) return false;
    node = plist_dict_get_item(node, "NS.data");
    // Some writers store the bytes as a separate object.
    if (node && plist_get_node_type(node) == PLIST_UID && !m_state->object(node, &node, &uid)) return false;
  }
  if (!node || plist_get_node_type(node) != PLIST_DATA) return m_state->fail(QStringLiteral("\"%1\" is not data").arg(key));
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(node, &length);
  *value = QByteArray(bytes ? bytes : "", static_cast<qsizetype>(length));
  return true;
}
