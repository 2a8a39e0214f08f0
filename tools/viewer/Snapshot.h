// SPDX-License-Identifier: GPL-3.0-or-later
// PNG snapshots of the latest picture.
#pragma once

#include <QImage>
#include <QString>

// Writes `picture` to `path` as PNG through a temporary file renamed into
// place, so a reader never sees half a file. False with the reason in `error`.
bool WriteSnapshot(const QImage& picture, const QString& path, QString& error);
