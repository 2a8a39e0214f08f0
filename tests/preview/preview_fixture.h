// SPDX-License-Identifier: GPL-3.0-or-later
// Shows a preview in a window of the test's X server and reads back what it
// drew, in backing pixels.
#pragma once

#include "MyOpenGLView.h"

#include <QApplication>
#include <QImage>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A frame as the frame loop hands it over: 0x00RRGGBB words, rows padded to
// lineSize bytes.
struct Frame {
    int32_t width;
    int32_t height;
    int32_t lineSize;
    std::vector<uint32_t> words;

    // The padding is filled with a colour the picture never uses, so rows read
    // with the wrong length show it.
    static constexpr uint32_t kPadding = 0x00ff00ff;

    Frame(int32_t w, int32_t h, int32_t stride, const std::function<uint32_t(int, int)>& pixel)
        : width(w), height(h), lineSize(stride), words(size_t(h) * size_t(stride / 4), kPadding)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                words[size_t(y) * size_t(stride / 4) + size_t(x)] = pixel(x, y);
    }

    // Red, green, blue and white quadrants: shows position and orientation.
    static Frame quadrants(int32_t w, int32_t h)
    {
        return Frame(w, h, w * 4 + 32, [w, h](int x, int y) { return quadrantColour(x * 2 / w, y * 2 / h); });
    }
    static uint32_t quadrantColour(int column, int row)
    {
        static const uint32_t colours[2][2] = {{0xff0000, 0x00ff00}, {0x0000ff, 0xffffff}};
        return colours[row][column];
    }

    void show(MyOpenGLView& view) const { view.drawImage(words.data(), width, height, lineSize); }
};

inline uint32_t rgb(QRgb pixel) { return pixel & 0xffffff; }

inline bool isBackground(QRgb pixel)
{
    // 0.25 of full scale, however the driver rounds it.
    auto near = [](int v) { return v == 63 || v == 64; };
    return near(qRed(pixel)) && near(qGreen(pixel)) && near(qBlue(pixel));
}

// Every preview test needs the X display of the test run; without one it
// skips, except in CI, where it must run.
class PreviewTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (qApp)
            return;
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << "no X display; the tests run under xvfb-run";
        GTEST_SKIP() << "no X display; run the tests under xvfb-run";
    }
};

template <class Param>
class PreviewParamTest : public PreviewTest, public testing::WithParamInterface<Param> {};

class PreviewWindow {
public:
    PreviewWindow(int width, int height)
    {
        view->resize(width, height);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    QImage grab() { return view->grabFramebuffer().convertToFormat(QImage::Format_ARGB32); }

    std::unique_ptr<MyOpenGLView> view = std::make_unique<MyOpenGLView>();
};

// Where the picture must land, in backing pixels.
struct FitCase {
    const char* label;
    int viewWidth;
    int viewHeight;
    int frameWidth;
    int frameHeight;
    int x, y, width, height;
};

inline void PrintTo(const FitCase& c, std::ostream* os) { *os << c.label; }

// Every pixel outside the expected rectangle is background, every pixel inside
// is picture, and the quadrants sit the right way up.
inline void expectFitted(PreviewWindow& window, const FitCase& c, double pixelRatio)
{
    Frame::quadrants(c.frameWidth, c.frameHeight).show(*window.view);
    QImage image = window.grab();
    ASSERT_EQ(image.width(), int(c.viewWidth * pixelRatio));
    ASSERT_EQ(image.height(), int(c.viewHeight * pixelRatio));

    int misplaced = 0;
    std::string first;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            bool inside = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
            if (inside == isBackground(image.pixel(x, y)) && misplaced++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    }
    EXPECT_EQ(misplaced, 0) << "first misplaced pixel at " << first;

    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            int x = c.x + c.width * (2 * column + 1) / 4;
            int y = c.y + c.height * (2 * row + 1) / 4;
            EXPECT_EQ(rgb(image.pixel(x, y)), Frame::quadrantColour(column, row))
                << "quadrant " << column << "," << row;
        }
    }
}
