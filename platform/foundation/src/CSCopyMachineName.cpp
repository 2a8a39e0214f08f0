// SPDX-License-Identifier: GPL-3.0-or-later
#include "Foundation/CSCopyMachineName.h"

#include <climits>
#include <unistd.h>

QString CSCopyMachineName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return QStringLiteral("localhost");
  return QString::fromUtf8(name);
}
