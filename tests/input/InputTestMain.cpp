// SPDX-License-Identifier: GPL-3.0-or-later
// One application object for the handler's tests: on the offscreen platform
// with user defaults in a directory of the run's own. The handler's unit
// tests (INPUT_RECORDING_DISPLAYS) also get the recording display system in
// place of platformd's and a screen over each of its displays, the second at
// two pixels per point.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    QByteArray platform = "offscreen";
#ifdef INPUT_RECORDING_DISPLAYS
    qputenv("SKERVALIN_DISPLAY_SYSTEM", "recording");
    QFile screens(dir.filePath("screens.json"));
    if (!screens.open(QIODevice::WriteOnly)
        || screens.write(R"({"screens": [
            {"name": "Main", "x": 0, "y": 0, "width": 1920, "height": 1080, "dpr": 1},
            {"name": "Skervalin_0", "x": 1920, "y": 0, "width": 800, "height": 600, "dpr": 2}]})")
            < 0)
        return 1;
    screens.close();
    platform += ":configfile=" + QFile::encodeName(screens.fileName());
#endif
    qputenv("QT_QPA_PLATFORM", platform);

    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
