// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureView.h"

#include <gtest/gtest.h>

#include <QTest>

#include <vector>

namespace {

TEST(PictureGeometry, FitsKeepingProportionsAndMapsBackToPixels)
{
    // 1920 x 1080 in 1000 x 1000: 1000 x 562.5, centred with bars above and below.
    const QRectF fitted = FittedRect({1920, 1080}, {1000, 1000});
    EXPECT_DOUBLE_EQ(fitted.width(), 1000);
    EXPECT_DOUBLE_EQ(fitted.height(), 562.5);
    EXPECT_DOUBLE_EQ(fitted.y(), 218.75);

    const struct {
        QPointF point;
        bool clamp;
        std::optional<QPointF> pixel;
    } cases[] = {
        {{0, 218.75}, false, QPointF(0, 0)},
        {{500, 500}, false, QPointF(960, 540)},
        {{999, 780}, false, QPointF(1918.08, 1077.6)},
        {{500, 100}, false, std::nullopt},           // in the bar above
        {{500, 100}, true, QPointF(960, 0)},
        {{1200, 900}, true, QPointF(1919, 1079)},
    };
    for (const auto& c : cases) {
        const auto pixel = PicturePoint(c.point, fitted, {1920, 1080}, c.clamp);
        ASSERT_EQ(pixel.has_value(), c.pixel.has_value()) << c.point.x() << "," << c.point.y();
        if (pixel) {
            EXPECT_NEAR(pixel->x(), c.pixel->x(), 0.01);
            EXPECT_NEAR(pixel->y(), c.pixel->y(), 0.01);
        }
    }
    EXPECT_FALSE(PicturePoint({1, 1}, FittedRect({}, {100, 100}), {}, true));
}

// The view in a widget exactly twice the picture's size, so widget point p
// is picture pixel p / 2.
class ViewInput : public testing::Test {
protected:
    void SetUp() override
    {
        picture.fill(Qt::darkGray);
        view.resize(640, 480);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        sent.clear();
    }

    std::string Sent(size_t i)
    {
        if (i >= sent.size())
            return "(nothing)";
        const OutgoingMessage& m = sent[i];
        return std::to_string(m.tag) + (m.payload ? " " + m.payload->toStdString() : "");
    }

    QImage picture{320, 240, QImage::Format_RGB32};
    std::vector<OutgoingMessage> sent;
    PictureView view{picture, [this](const OutgoingMessage& m) { sent.push_back(m); }};
};

TEST_F(ViewInput, ClicksAndDragsArriveAsAbsoluteMovesAndButtons)
{
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(200, 100));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(200, 100));
    EXPECT_EQ(Sent(0), "2 100.000000,50.000000,0,1");
    EXPECT_EQ(Sent(1), "4");
    EXPECT_EQ(Sent(2), "2 100.000000,50.000000,0,1");
    EXPECT_EQ(Sent(3), "5");

    sent.clear();
    QTest::mousePress(&view, Qt::RightButton, {}, QPoint(20, 40));
    QTest::mouseRelease(&view, Qt::RightButton, {}, QPoint(20, 40));
    EXPECT_EQ(Sent(1), "6");
    EXPECT_EQ(Sent(3), "7");
}

TEST_F(ViewInput, MovesWithTheLeftButtonHeldAreDrags)
{
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 10));
    sent.clear();
    QMouseEvent drag(QEvent::MouseMove, QPointF(300, 200), view.mapToGlobal(QPointF(300, 200)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drag);
    EXPECT_EQ(Sent(0), "2 150.000000,100.000000,1,1");
    // Dragged out of the view, the pointer stays at the picture's edge.
    QMouseEvent outside(QEvent::MouseMove, QPointF(900, -50), view.mapToGlobal(QPointF(900, -50)), Qt::NoButton,
                        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &outside);
    EXPECT_EQ(Sent(1), "2 319.000000,0.000000,1,1");
}

TEST_F(ViewInput, KeysAreNamesOrCodes)
{
    QTest::keyClick(&view, Qt::Key_A);
    QTest::keyClick(&view, 'A', Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_EQ(Sent(0), "11 a");
    // Shift itself goes down and up as key codes around the upper-case name.
    EXPECT_EQ(Sent(1), "12 56");
    EXPECT_EQ(Sent(2), "11 A");
    EXPECT_EQ(Sent(3), "13 56");
    EXPECT_EQ(Sent(4), "11 RETURN");
    EXPECT_EQ(Sent(5), "11 TAB");
    EXPECT_EQ(sent.size(), 6u);
}

TEST_F(ViewInput, WheelNotchesBecomeScrolls)
{
    QWheelEvent up(QPointF(100, 100), view.mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &up);
    // The host multiplies by -0.5: 30 pixels up.
    EXPECT_EQ(Sent(0), "10 -0.000000,-60.000000,0");
}

} // namespace
