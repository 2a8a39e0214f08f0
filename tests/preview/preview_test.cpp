// SPDX-License-Identifier: GPL-3.0-or-later
#include "preview_fixture.h"

#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>

namespace {

// Every pixel differs from its neighbours and the unused top byte varies, so a
// wrong row length, channel order, orientation or alpha shows somewhere.
uint32_t pattern(int x, int y)
{
    uint32_t unused = uint32_t(x * 7 + y) & 0xff;
    return unused << 24 | uint32_t(x & 0xff) << 16 | uint32_t(y & 0xff) << 8 |
           uint32_t((x >> 8) | (y >> 8) << 4);
}

int countDifferences(const QImage& image, const Frame& frame, std::string& first)
{
    int differences = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            QRgb shown = image.pixel(x, y);
            if (rgb(shown) == (pattern(x, y) & 0xffffff) && qAlpha(shown) == 255)
                continue;
            if (differences++ == 0) {
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") shows " +
                        QString::number(shown, 16).toStdString();
            }
        }
    }
    return differences;
}

using PreviewPicture = PreviewTest;

TEST_F(PreviewPicture, PaddedRowsShowExactlyAtOneToOne)
{
    // A 1440 x 900 display mode: 32 bytes of padding after each row.
    Frame frame(1440, 900, 5792, pattern);
    PreviewWindow window(1440, 900);
    frame.show(*window.view);
    // What shows is what was handed over, even once the caller reuses its buffer.
    std::fill(frame.words.begin(), frame.words.end(), 0u);

    QImage image = window.grab();
    ASSERT_EQ(image.size(), QSize(1440, 900));
    std::string first;
    EXPECT_EQ(countDifferences(image, Frame(1440, 900, 5792, pattern), first), 0)
        << "first difference at " << first;
}

TEST_F(PreviewPicture, FrameBeforeFirstShowAppearsOnceShown)
{
    Frame frame(320, 200, 320 * 4 + 32, pattern);
    auto view = std::make_unique<MyOpenGLView>();
    frame.show(*view);
    std::fill(frame.words.begin(), frame.words.end(), 0u);

    view->resize(320, 200);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QImage image = view->grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    std::string first;
    EXPECT_EQ(countDifferences(image, Frame(320, 200, 320 * 4 + 32, pattern), first), 0)
        << "first difference at " << first;
}

TEST_F(PreviewPicture, NothingUploadedShowsOnlyBackground)
{
    PreviewWindow window(160, 90);
    QImage image = window.grab();
    ASSERT_FALSE(image.isNull());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_TRUE(isBackground(image.pixel(x, y))) << x << ", " << y;
}

TEST_F(PreviewPicture, EnlargedPictureIsFilteredLinearly)
{
    // Two pixels, black and white, a hundred times enlarged: the middle of the
    // view must blend them smoothly, not switch at one column.
    Frame frame(2, 1, 2 * 4 + 32, [](int x, int) { return x ? 0xffffffu : 0u; });
    PreviewWindow window(200, 100);
    frame.show(*window.view);
    QImage image = window.grab();

    EXPECT_EQ(rgb(image.pixel(10, 50)), 0x000000u);
    EXPECT_EQ(rgb(image.pixel(190, 50)), 0xffffffu);
    int previous = -1;
    for (int x = 60; x < 140; x += 10) {
        int level = qRed(image.pixel(x, 50));
        EXPECT_GT(level, previous) << "column " << x;
        previous = level;
    }
    EXPECT_GT(qRed(image.pixel(100, 50)), 100);
    EXPECT_LT(qRed(image.pixel(100, 50)), 160);
}

using PreviewFit = PreviewParamTest<FitCase>;

TEST_P(PreviewFit, ScalesUniformlyAndCentres)
{
    const FitCase& c = GetParam();
    PreviewWindow window(c.viewWidth, c.viewHeight);
    expectFitted(window, c, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Views, PreviewFit, testing::Values(
    FitCase{"WideViewBarsLeftAndRight", 400, 100, 200, 100, 100, 0, 200, 100},
    FitCase{"TallViewBarsAboveAndBelow", 200, 300, 200, 100, 0, 100, 200, 100},
    FitCase{"EnlargedToFit", 400, 400, 200, 100, 0, 100, 400, 200},
    FitCase{"ReducedToFit", 100, 100, 400, 200, 0, 25, 100, 50},
    FitCase{"SameAspectFillsTheView", 300, 150, 200, 100, 0, 0, 300, 150}),
    [](const testing::TestParamInfo<FitCase>& info) { return info.param.label; });

class PreviewTexture : public PreviewTest {
protected:
    void SetUp() override
    {
        PreviewTest::SetUp();
        if (!IsSkipped() && !HasFailure())
            window.emplace(200, 100);
    }

    bool isTexture(uint32_t name)
    {
        window->view->makeCurrent();
        bool is = window->view->context()->functions()->glIsTexture(name);
        window->view->doneCurrent();
        return is;
    }
    GLenum error()
    {
        window->view->makeCurrent();
        GLenum e = window->view->context()->functions()->glGetError();
        window->view->doneCurrent();
        return e;
    }

    std::optional<PreviewWindow> window;
};

TEST_F(PreviewTexture, ReusedAtOneSizeReplacedAtAnother)
{
    Frame::quadrants(200, 100).show(*window->view);
    window->grab(); // uploads happen when the view paints
    const uint32_t first = window->view->GLTextureID;
    ASSERT_NE(first, 0u);

    Frame::quadrants(200, 100).show(*window->view);
    window->grab();
    EXPECT_EQ(window->view->GLTextureID, first);

    Frame::quadrants(100, 100).show(*window->view);
    window->grab();
    const uint32_t second = window->view->GLTextureID;
    // Mesa hands out fresh names, so a replaced texture has a new one.
    EXPECT_NE(second, first);
    EXPECT_FALSE(isTexture(first));
    EXPECT_TRUE(isTexture(second));
    EXPECT_EQ(window->view->texWidth, 100);
    EXPECT_EQ(window->view->texHeight, 100);
    EXPECT_EQ(error(), GLenum(GL_NO_ERROR));

    // The new size is what shows: a square picture centred in the wide view.
    QImage image = window->grab();
    EXPECT_TRUE(isBackground(image.pixel(49, 50)));
    EXPECT_EQ(rgb(image.pixel(50, 0)), Frame::quadrantColour(0, 0));
    EXPECT_EQ(rgb(image.pixel(149, 99)), Frame::quadrantColour(1, 1));
    EXPECT_TRUE(isBackground(image.pixel(150, 50)));
}

TEST_F(PreviewTexture, RefusedFramesLeaveThePicture)
{
    Frame::quadrants(200, 100).show(*window->view);
    const QImage before = window->grab();
    const uint32_t texture = window->view->GLTextureID;

    std::vector<uint32_t> pixels(64, 0x123456);
    struct Bad {
        const char* what;
        const void* data;
        int32_t width, height, lineSize;
    } bad[] = {
        {"no pixels", nullptr, 2, 2, 8},
        {"no width", pixels.data(), 0, 2, 8},
        {"negative height", pixels.data(), 2, -1, 8},
        {"stride shorter than a row", pixels.data(), 2, 2, 4},
        {"stride not whole pixels", pixels.data(), 1, 2, 6},
        {"negative stride", pixels.data(), 2, 2, -8},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        window->view->drawImage(b.data, b.width, b.height, b.lineSize);
        EXPECT_EQ(window->view->GLTextureID, texture);
        EXPECT_EQ(window->view->texWidth, 200);
        EXPECT_EQ(window->view->texHeight, 100);
        EXPECT_EQ(error(), GLenum(GL_NO_ERROR));
        EXPECT_TRUE(window->grab() == before);
    }
}

// A frame far larger than the view reaches the texture at the view's size:
// the upload and the drawing cost what the view costs.
TEST_F(PreviewTexture, ALargeFrameIsReducedToTheViewOnce)
{
    Frame::quadrants(3840, 2160).show(*window->view);
    QImage image = window->grab();
    EXPECT_LE(window->view->texWidth, 200);
    EXPECT_LE(window->view->texHeight, 100);
    EXPECT_NEAR(double(window->view->texWidth) / window->view->texHeight, 16.0 / 9.0, 0.05);
    EXPECT_EQ(rgb(image.pixel(60, 25)), Frame::quadrantColour(0, 0));
    EXPECT_EQ(rgb(image.pixel(140, 75)), Frame::quadrantColour(1, 1));
}

// Frames handed to a hidden view cost no OpenGL work; the last of them is
// what shows once the view is shown again, uploaded once.
TEST_F(PreviewTexture, AHiddenViewIsNotDrawnAndShowsTheLastFrameWhenBack)
{
    Frame::quadrants(200, 100).show(*window->view);
    window->grab();
    const uint64_t uploads = window->view->uploads;

    window->view->hide();
    for (int i = 0; i < 3; ++i)
        Frame(200, 100, 200 * 4 + 32, [i](int, int) { return 0x010101u * uint32_t(i + 1); }).show(*window->view);
    QTest::qWait(50);
    EXPECT_EQ(window->view->uploads, uploads);

    window->view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->view.get()));
    QImage image = window->grab();
    EXPECT_EQ(window->view->uploads, uploads + 1);
    EXPECT_EQ(rgb(image.pixel(100, 50)), 0x030303u);
}

// Frames offered faster than the view repaints are taken only when they
// would be painted; the one passed over last is asked for afterwards.
TEST_F(PreviewTexture, FramesAreTakenNoFasterThanTheViewPaintsThem)
{
    const int interval = window->view->repaintInterval();
    ASSERT_GT(interval, 0) << "the tests draw with Mesa on the CPU";
    bool asked = false;
    QObject::connect(window->view.get(), &MyOpenGLView::frameWanted, [&] { asked = true; });
    int offered = 0;
    int taken = 0;
    QElapsedTimer clock;
    clock.start();
    uint32_t last = 0;
    while (clock.elapsed() < 3 * interval || offered < 40) {
        last = 0x010101u * uint32_t(++offered);
        if (window->view->wantsFrame()) {
            ++taken;
            Frame(200, 100, 200 * 4 + 32, [last](int, int) { return last; }).show(*window->view);
        }
        QTest::qWait(5);
    }
    // One a repaint interval, and one more for the first.
    EXPECT_LE(taken, clock.elapsed() / interval + 2) << offered << " offered";
    EXPECT_LT(taken, offered / 4);
    EXPECT_GE(taken, 1);

    // A frame passed over now is asked for once the view would show it.
    asked = false;
    if (!window->view->wantsFrame()) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }, 10 * interval));
        ASSERT_TRUE(window->view->wantsFrame());
    }
    Frame(200, 100, 200 * 4 + 32, [last](int, int) { return last; }).show(*window->view);
    EXPECT_EQ(rgb(window->grab().pixel(100, 50)), last);
}

} // namespace
