// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the preview tests inside one QApplication on the X display of the test
// run (Mesa's software OpenGL under xvfb-run).
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
#ifdef PREVIEW_SCALE_FACTOR
    qputenv("QT_SCALE_FACTOR", PREVIEW_SCALE_FACTOR);
#endif
    // Without a display each test skips, saying why (PreviewTest).
    std::unique_ptr<QApplication> app;
    if (const char* display = std::getenv("DISPLAY"); display && *display)
        app = std::make_unique<QApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
