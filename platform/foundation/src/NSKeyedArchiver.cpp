// SPDX-License-Identifier: GPL-3.0-or-later
#include "Foundation/NSKeyedArchiver.h"

#include "keyed_archive_keys.h"
#include "plist_ptr.h"

struct NSKeyedArchiver::State {
  plist_t objects = nullptr;  // owned by `top` once the archive is assembled
  plist_t root = nullptr;     // owned by `objects`
  PlistPtr pendingObjects;
};

NSKeyedArchiver::NSKeyedArchiver() : m_state(std::make_unique<State>()) {
  m_state->objects = plist_new_array();
  m_state->pendingObjects.reset(m_state->objects);
  plist_array_append_item(m_state->objects, plist_new_string("$null"));
  // The root's index is reserved before its fields are encoded.
  m_state->root = plist_new_dict();
  plist_array_append_item(m_state->objects, m_state->root);
}

NSKeyedArchiver::~NSKeyedArchiver() = default;

void NSKeyedArchiver::encodeInt32(int32_t value, const char* key) {
  // The 8-byte form is the only one that is read back as signed.
  plist_dict_set_item(m_state->root, EscapedArchiveKey(key).c_str(),
                      plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(value))));
}

void NSKeyedArchiver::encodeDataObject(const std::optional<QByteArray>& data, const char* key) {
  uint64_t uid = 0;
  if (data) {
    uid = plist_array_get_size(m_state->objects);
    plist_array_append_item(m_state->objects, plist_new_data(data->constData(), data->size()));
  }
  plist_dict_set_item(m_state->root, EscapedArchiveKey(key).c_str(), plist_new_uid(uid));
}

QByteArray NSKeyedArchiver::archivedDataWithRootObject(const NSCoding& root) {
  NSKeyedArchiver archiver;
  root.encodeWithCoder(archiver);
  State& s = *archiver.m_state;

  plist_t classes = plist_new_array();
  plist_array_append_item(classes, plist_new_string(root.className()));
  plist_array_append_item(classes, plist_new_string("NSObject"));
  plist_t classDictionary = plist_new_dict();
  plist_dict_set_item(classDictionary, "$classname", plist_new_string(root.className()));
  plist_dict_set_item(classDictionary, "$classes", classes);
  uint64_t classUid = plist_array_get_size(s.objects);
  plist_array_append_item(s.objects, classDictionary);
  plist_dict_set_item(s.root, "$class", plist_new_uid(classUid));

  PlistPtr top(plist_new_dict());
  plist_t topReferences = plist_new_dict();
  plist_dict_set_item(topReferences, "root", plist_new_uid(1));
  plist_dict_set_item(top.get(), "$version", plist_new_uint(kArchiverVersion));
  plist_dict_set_item(top.get(), "$archiver", plist_new_string(kArchiverName));
  plist_dict_set_item(top.get(), "$top", topReferences);
  plist_dict_set_item(top.get(), "$objects", s.pendingObjects.release());

  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(top.get(), &bytes, &length);
  QByteArray archive(bytes, static_cast<qsizetype>(length));
  plist_to_bin_free(bytes);
  return archive;
}
