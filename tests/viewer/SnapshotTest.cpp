// SPDX-License-Identifier: GPL-3.0-or-later
#include "Snapshot.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

namespace {

TEST(Snapshot, WritesAPngWithTheColoursOfThePicture)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(64, 32, QImage::Format_RGB32);
    picture.fill(QColor(250, 10, 20));
    picture.setPixelColor(3, 4, QColor(0, 0, 255));
    const QString path = dir.filePath("shot.png");

    QString error;
    ASSERT_TRUE(WriteSnapshot(picture, path, error)) << error.toStdString();
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "png");
    const QImage back = reader.read();
    ASSERT_EQ(back.size(), picture.size());
    EXPECT_EQ(back.pixelColor(0, 0), QColor(250, 10, 20));
    EXPECT_EQ(back.pixelColor(3, 4), QColor(0, 0, 255));
    // Nothing but the picture is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"shot.png"});
}

TEST(Snapshot, RefusesWithoutAPictureOrAPlaceAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("shot.png");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    QString error;
    EXPECT_FALSE(WriteSnapshot(QImage(), path, error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");

    error.clear();
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::white);
    EXPECT_FALSE(WriteSnapshot(picture, dir.filePath("missing/dir/shot.png"), error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
