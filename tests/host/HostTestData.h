// SPDX-License-Identifier: GPL-3.0-or-later
// What the host's tests expect of every start-up, and its user defaults.
#pragma once

#include <QSettings>
#include <QStringList>

#include "UIMainDialog.h"

// The fourteen host modes in registration order, as the table names them.
inline const QStringList kProfileNames = {
    "3840 x 2160", "2560 x 1440", "2048 x 1536", "1536 x 2048", "1920 x 1080",
    "1440 x 1080", "1080 x 1440", "1440 x 900",  "1280 x 800",  "1136 x 640",
    "640 x 1136",  "960 x 640",   "1024 x 768",  "768 x 1024",
};

inline QSettings userDefaults() { return QSettings(kUserDefaultsOrganization, kUserDefaultsApplication); }
