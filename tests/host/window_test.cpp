// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven like a user would, over a recording driver.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "FakeDriver.h"
#include "HostTestData.h"
#include "QtPrinters.h"
#include "MainWindow.h"
#include "MyOpenGLView.h"
#include "NetController.h"
#include "RecordingViewers.h"
#include "UIMainDialog.h"
#include "ViewerApprovals.h"
#include "qt_test_support.h"
#include "resolved_service.h"

using Requests = std::vector<std::string>;

namespace {

// Brings up the real main window for each test, with the fake driver beneath it and recorded
// viewers beside it. The tests then act through Qt mouse and key events and compare what reached
// the driver, the viewers and the stored defaults.
class Window : public testing::Test {
protected:
    void SetUp() override
    {
        // The driver is reset and the defaults cleared before the window exists, because start-up
        // reads both. A row stored by another test, such as the 2 from the closing test, would
        // otherwise replace the expected start-up row 5.
        driver = &ResetFakeDriver();
        userDefaults().clear();
        window = std::make_unique<MainWindow>();
        // Set between construction and awake(), so that connections asked for from awake() onward
        // land in the recorder.
        window->controller->viewers = &viewers;
        window->awake();
        // The frame loop is not under test here.
        window->controller->frameTimer->stop();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Start-up has already sent its own requests. Dropping them lets a test compare the whole
        // log with what its own actions caused.
        driver->clearLog();
    }

    void clickRow(int row, QTableView* table = nullptr)
    {
        // Without a table the click goes to the resolution list; the approvals test passes its own
        // table.
        if (!table) table = window->resolutionTable;
        // visualRect() answers in viewport coordinates, so the click must go to the viewport and
        // not to the table around it.
        QRect cell = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }

    QList<int> tableSelection() const
    {
        QList<int> rows;
        // selectedRows() gives one index for each fully selected row, so a row counts once however
        // many columns it has.
        for (const QModelIndex& index : window->resolutionTable->selectionModel()->selectedRows())
            rows.append(index.row());
        return rows;
    }

    // Points at the shared fake that ResetFakeDriver() returns; the fixture does not own it.
    FakeDriver* driver = nullptr;
    // Declared before the window, and so destroyed after it: the controller holds a pointer to
    // this recorder for as long as it lives.
    RecordingViewers viewers;
    std::unique_ptr<MainWindow> window;
};

TEST_F(Window, ShowsTheProfilesTheSelectionAndTheDriverState)
{
    EXPECT_EQ(window->resolutionTable->model()->rowCount(), 14);
    EXPECT_EQ(window->resolutionTable->model()->index(5, 0).data().toString(), "1440 x 1080");
    EXPECT_EQ(tableSelection(), QList<int> {5});
    EXPECT_EQ(window->statusText->text(), "FB IN USE");
    // Showing start-up's selection ran no second resolution change.
    EXPECT_EQ(driver->requests, Requests {});
}

TEST_F(Window, ClickingARowRunsTheResolutionChange)
{
    clickRow(9);
    EXPECT_EQ(window->controller->selectedProfile, QList<int> {9});
    // The order matters: the old mode is unmapped and disabled before the mode list is replaced,
    // and only then is the display enabled and mapped again. Row 9 is the 1136 x 640 profile.
    EXPECT_EQ(driver->changes(), (Requests {"SelectFramebuffer 0", "Unmap", "Disable", "ClearModes",
                                            "AddMode 1136 640", "Enable 1", "Map"}));
    EXPECT_EQ(window->statusText->text(), "FB ON");

    // The row already chosen is no new choice.
    driver->clearLog();
    clickRow(9);
    EXPECT_EQ(driver->requests, Requests {});
}

TEST_F(Window, NoCellEntersEditing)
{
    QTableView* table = window->resolutionTable;
    QModelIndex cell = table->model()->index(3, 0);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(cell).center());
    // F2 edits the current cell, so one has to be current before the key is sent.
    table->setCurrentIndex(cell);
    QTest::keyClick(table, Qt::Key_F2);
    // edit() ignores which triggers the view has enabled, so this also covers a table that has
    // merely switched its triggers off.
    table->edit(cell);
    // An editor would be a child of the table.
    EXPECT_TRUE(table->findChildren<QLineEdit*>().isEmpty());
    EXPECT_EQ(cell.data().toString(), "1536 x 2048");
}

TEST_F(Window, TheSwitchFollowsBufferOn)
{
    QCheckBox* button = window->displaySwitch;
    // On the box itself, wherever the layout stretched the label.
    QPoint box(button->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 1, button->height() / 2);
    // Start-up turned the display on, and the switch says so.
    EXPECT_TRUE(button->isChecked());
    QTest::mouseClick(button, Qt::LeftButton, {}, box);
    EXPECT_EQ(driver->changes(), (Requests {"Unmap", "Disable"}));
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(window->statusText->text(), "FB OFF");

    driver->clearLog();
    QTest::mouseClick(button, Qt::LeftButton, {}, box);
    // Switching on again adds no mode: the one chosen before is still in place, unlike after a row
    // click, which clears and adds modes.
    EXPECT_EQ(driver->changes(), (Requests {"Enable 1", "Map"}));
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(window->statusText->text(), "FB ON");
}

struct AddressCase {
    const char* typed;
    // The addresses expected to be connected to, after trimming; empty when the text must start no
    // connection.
    QStringList connects;
};

class AddressField : public Window, public testing::WithParamInterface<AddressCase> {};

TEST_P(AddressField, EndingEditingConnectsEmptiesAndBrieflyDisablesTheField)
{
    const AddressCase& c = GetParam();
    QLineEdit* field = window->addressField;
    field->setFocus();
    QTest::keyClicks(field, c.typed);
    QTest::keyClick(field, Qt::Key_Return);

    EXPECT_EQ(viewers.connects, c.connects);
    EXPECT_EQ(field->text(), "");
    // The key event is delivered within keyClick(), so the field is seen here still disabled. It
    // is enabled again only once the event loop runs.
    EXPECT_FALSE(field->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_TRUE(field->isEnabled());
    // Disabling a focused field takes its focus away, which can end editing a second time. The
    // list is compared again to catch a repeated connection.
    EXPECT_EQ(viewers.connects, c.connects) << "re-enabling started no second connection";
}

// In the order of the values below, since the case's index picks the name. A case added there
// needs a name here, or the lookup runs past the end.
const char* const kAddressNames[] = {"Address", "PaddedName", "Empty", "Blank"};

INSTANTIATE_TEST_SUITE_P(Texts, AddressField,
                         testing::Values(AddressCase {"192.0.2.7", {"192.0.2.7"}},
                                         AddressCase {" tablet.local ", {"tablet.local"}},
                                         AddressCase {"", {}}, AddressCase {"   ", {}}),
                         [](const testing::TestParamInfo<AddressCase>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // typed addresses themselves cannot serve.
                             return std::string(kAddressNames[info.index]);
                         });

TEST_F(Window, ClosingTheWindowQuitsAndShutsTheDriverDown)
{
    // A row other than the start-up row 5, so that the stored index can only come from this
    // choice.
    clickRow(2);
    driver->clearLog();
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    // Closing the last window ends the event loop.
    QTimer stuck;
    // A watchdog: if closing does not end the loop, it exits with 1 after five seconds and the
    // check fails instead of hanging.
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stuck.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
    stuck.stop();

    EXPECT_EQ(userDefaults().value(kResolutionIndexKey).toString(), "2");
    EXPECT_EQ(driver->changes(), kQuitRequests);
}

TEST_F(Window, ThePreviewShowsWhatTheTimerReads)
{
    // Row 5, 1440 x 1080, with the fake's memory large enough for it.
    driver->pixels.assign(size_t(1080) * (1440 * 4 + 32), 0x30);
    // The controller reads straight from the vector's storage, 1080 * (1440 * 4 + 32) = 6,255,360
    // bytes. The vector must not be resized while the timer runs.
    window->controller->driverbuf = driver->pixels.data();
    window->controller->driverbufLength = uint32_t(driver->pixels.size());
    window->controller->frameTimer->start();
    MyOpenGLView* preview = window->preview;
    // Reduced to the view, the frame's shape kept.
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview->texWidth > 0; }, 5000));
    // The texture is measured in device pixels and the widget in points, hence the ratio.
    EXPECT_LE(preview->texWidth, preview->width() * preview->devicePixelRatio());
    // The shape is 4:3, about 1.333; the tolerance allows for rounding to whole pixels.
    EXPECT_NEAR(double(preview->texWidth) / preview->texHeight, 1440.0 / 1080.0, 0.01);
    window->controller->frameTimer->stop();
}

// The preview sits in a window of its own inside the host window: hiding the
// host window must reach it, and showing it again must draw the last frame.
TEST_F(Window, ThePreviewOfAHiddenWindowIsNotDrawnAndIsDrawnAgainWhenShown)
{
    driver->pixels.assign(size_t(1080) * (1440 * 4 + 32), 0x30);
    window->controller->driverbuf = driver->pixels.data();
    window->controller->driverbufLength = uint32_t(driver->pixels.size());
    // Every frame the loop reads differs from the one before.
    QTimer drawing;
    uint8_t shade = 0x30;
    // Filled in place, which keeps the pointer given to the controller valid. The shade wraps from
    // 255 to 0 and still differs from the last one.
    QObject::connect(&drawing, &QTimer::timeout, [&] { std::fill(driver->pixels.begin(), driver->pixels.end(), ++shade); });
    drawing.start(16);
    window->controller->frameTimer->start();
    MyOpenGLView* preview = window->preview;
    // Something must have been drawn before hiding, or an unchanged count would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->uploads > 0; }, 5000));

    window->hide();
    // Lets a frame already under way finish before the count is taken.
    QTest::qWait(50);
    const uint64_t hidden = preview->uploads;
    // Three repaint intervals, but never under 300 ms: an interval of 16 waits 300, one of 200
    // waits 600.
    QTest::qWait(3 * std::max(preview->repaintInterval(), 100));
    EXPECT_EQ(preview->uploads, hidden);

    window->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview->uploads > hidden; }, 5000));
    window->controller->frameTimer->stop();
}

// A viewer found on the network waits in the window, unconnected, until the
// user allows it; forgetting it closes its connection and it waits again.
TEST_F(Window, AViewerFoundWaitsUntilAllowedAndForgettingItClosesIt)
{
    LoopbackPeer viewer;
    auto service = std::make_shared<ResolvedService>(
        "Tablet", std::vector<SocketAddress> {{viewer.address(), viewer.port()}});
    // The browser's two callbacks are called by hand, found and then resolved, so no real
    // discovery on the network is needed.
    window->net->netServiceBrowserDidFindService(nullptr, service, false);
    window->net->netServiceDidResolveAddress(service.get());

    QTableView* found = window->approvalsTable;
    auto state = [found] { return found->model()->index(0, 1).data().toString(); };
    ASSERT_EQ(found->model()->rowCount(), 1);
    EXPECT_EQ(found->model()->index(0, 0).data().toString(), "Tablet");
    EXPECT_EQ(state(), "waiting");
    EXPECT_FALSE(window->allowButton->isEnabled());
    EXPECT_FALSE(window->forgetButton->isEnabled());
    QTest::mouseClick(window->allowButton, Qt::LeftButton);  // nothing selected: nothing allowed
    // Gives a connection started by mistake time to show up before its absence is checked.
    RunEventsFor(200);
    EXPECT_TRUE(viewer.connections().empty());

    clickRow(0, found);
    EXPECT_TRUE(window->allowButton->isEnabled());
    EXPECT_FALSE(window->forgetButton->isEnabled());
    QTest::mouseClick(window->allowButton, Qt::LeftButton);
    ASSERT_TRUE(viewer.waitForFrames(0, 2));
    EXPECT_EQ(window->viewersTable->model()->index(0, 0).data().toString(), "Tablet");
    EXPECT_EQ(state(), "allowed");
    // The approval is stored under the service's name, not its address.
    EXPECT_EQ(userDefaults().value(ViewerApprovals::kAllowedViewersKey).toStringList(), QStringList {"Tablet"});

    clickRow(0, found);
    EXPECT_FALSE(window->allowButton->isEnabled());
    EXPECT_TRUE(window->forgetButton->isEnabled());
    QTest::mouseClick(window->forgetButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return viewer.connection(0).closedByOtherSide; }));
    EXPECT_EQ(window->viewersTable->model()->rowCount(), 0);
    EXPECT_EQ(state(), "waiting");
    // Forgetting also removes the stored approval, not just the connection.
    EXPECT_TRUE(userDefaults().value(ViewerApprovals::kAllowedViewersKey).toStringList().isEmpty());
}

} // namespace
