// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UIMainDialog.h"

#include <QSettings>
#include <QTemporaryDir>

// The host's user defaults in a directory of the test's own, so no test
// reads or changes the user's; empty at first.
class ScratchUserDefaults {
 public:
  ScratchUserDefaults() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_directory.path()); }
  static QSettings defaults() { return QSettings(kUserDefaultsOrganization, kUserDefaultsApplication); }
  static void set(const QString& key, const QVariant& value) {
    QSettings settings = defaults();
    settings.setValue(key, value);
    settings.sync();
  }

 private:
  QTemporaryDir m_directory;
};
