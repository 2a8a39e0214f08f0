// SPDX-License-Identifier: GPL-3.0-or-later
// The process activity that keeps the desktop awake while the host streams:
// the desktop's screensaver and idle are inhibited for as long as the process
// lives, through the session bus's screensaver service.
#pragma once

#include <QString>
#include <QVariant>

// The activity's token, or an invalid QVariant where no session bus offers
// the service (the host then runs without one).
QVariant beginActivity(const QString& reason);
