// SPDX-License-Identifier: GPL-3.0-or-later
#include "Snapshot.h"

#include <QImageWriter>
#include <QSaveFile>

// Refuses a null picture before opening anything, then encodes into a QSaveFile. The early returns
// on failure come before a successful commit, so an older file at the path survives a failed
// encode.
bool WriteSnapshot(const QImage& picture, const QString& path, QString& error)
{
    if (picture.isNull()) {
        error = QStringLiteral("no picture yet");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(picture)) {
        error = writer.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}
