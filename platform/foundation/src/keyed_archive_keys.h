// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The platform's archiver escapes keys of its own namespace ("$...") with one
// more "$", so that they cannot clash with "$class".
inline std::string EscapedArchiveKey(const char* key) {
  return key[0] == '$' ? std::string("$") + key : std::string(key);
}

inline constexpr const char* kArchiverName = "NSKeyedArchiver";
inline constexpr unsigned kArchiverVersion = 100000;
