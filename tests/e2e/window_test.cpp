// SPDX-License-Identifier: GPL-3.0-or-later
// The host's own window, in this process, driven as a user drives it, with
// platformd and the viewers as real processes: typing a viewer's address,
// choosing a resolution, and the viewers table following viewers that come
// and go.
#include "HostWindowTest.h"
#include "avahi_namespace.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include <signal.h>

namespace {

constexpr int kFirstFramesMs = 15000;

class HostWindow : public HostWindowTest {
protected:
    void clickResolutionRow(int row) { ClickResolutionRow(*window, row); }

    // The rows of "Found on the network": name and state.
    std::vector<std::pair<std::string, std::string>> foundShown() const
    {
        std::vector<std::pair<std::string, std::string>> shown;
        const QAbstractItemModel* model = window->approvalsTable->model();
        for (int row = 0; model && row < model->rowCount(); ++row)
            shown.emplace_back(model->index(row, 0).data().toString().toStdString(),
                               model->index(row, 1).data().toString().toStdString());
        return shown;
    }

    void clickFoundRow(int row)
    {
        QTableView* table = window->approvalsTable;
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }
};

TEST_F(HostWindow, TypingAnAddressConnectsToTheViewerOnPort56182)
{
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("typed")).unpublishedAt("127.0.0.1", 56182));
    openWindow(12);  // 1024 x 768
    ASSERT_NO_FATAL_FAILURE(typeAddress("127.0.0.1"));

    EXPECT_EQ(window->addressField->text(), "") << "the field is emptied once editing ends";
    ASSERT_TRUE(viewer.waitForEvent("^connected peer=127\\.0\\.0\\.1:\\d+$", 10000)) << viewer.events();
    EXPECT_TRUE(viewer.waitForEvent("^hello text=\"", 5000)) << viewer.events();
    ASSERT_TRUE(viewer.waitForDecodedFrames(10, kFirstFramesMs)) << viewer.events();
    EXPECT_EQ(viewer.frames().back().width, 1024);
    EXPECT_EQ(viewer.frames().back().height, 768);
    // The table names a typed viewer by what was typed.
    EXPECT_TRUE(waitForViewersShown({"127.0.0.1"}, 5000));
    EXPECT_TRUE(window->addressField->isEnabled());
}

TEST_F(HostWindow, ChoosingAResolutionReachesTheViewerAsTheNewSize)
{
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("resize")).unpublishedAt("127.0.0.1", 56182));
    openWindow(7);  // 1440 x 900
    ASSERT_NO_FATAL_FAILURE(typeAddress("127.0.0.1"));
    ASSERT_TRUE(viewer.waitForDecodedFrames(10, kFirstFramesMs)) << viewer.events();
    ASSERT_TRUE(viewer.waitForEvent("^frame-size width=1440 height=900$", 1000)) << viewer.events();

    clickResolutionRow(12);  // 1024 x 768
    EXPECT_EQ(window->controller->selectedProfile, QList<int>{12});
    ASSERT_TRUE(viewer.waitForEvent("^frame-size width=1024 height=768$", 10000)) << viewer.events();
    const size_t before = viewer.frames().size();
    ASSERT_TRUE(WaitUntil([&] { return viewer.frames().size() >= before + 10; }, 10000));

    // Once the size changed, no frame of the old size follows, and the first
    // new one starts a group of pictures, so the viewer shows it at once.
    const std::vector<FrameLine> frames = viewer.frames();
    size_t first = 0;
    while (first < frames.size() && frames[first].width != 1024)
        ++first;
    ASSERT_LT(first, frames.size());
    EXPECT_EQ(frames[first].key, 1);
    for (size_t i = first; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].width, 1024) << "frame " << frames[i].seq;
        EXPECT_EQ(frames[i].height, 768) << "frame " << frames[i].seq;
        EXPECT_EQ(frames[i].status, "ok") << "frame " << frames[i].seq;
    }
    ExpectPictureMatchesTheDisplay(viewer, 1024, 768);
}

TEST_F(HostWindow, TheViewersTableFollowsAViewerLeavingAndComingBack)
{
    SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
    const std::string nameA = UniqueName("leaves");
    const std::string nameB = UniqueName("stays");
    system.addViewer(ViewerProgram::Named(nameA));
    // The second viewer as one on another machine: its own address.
    ViewerProgram& stays = system.addViewerElsewhere(nameB, "127.0.0.2");

    openWindow(12, {QString::fromStdString(nameA), QString::fromStdString(nameB)});
    ASSERT_TRUE(waitForViewersShown({nameA, nameB})) << "shown: " << viewersShown().size();
    ASSERT_TRUE(stays.waitForDecodedFrames(10, kFirstFramesMs)) << stays.events();

    system.viewers.front()->program().stop();
    ASSERT_TRUE(waitForViewersShown({nameB})) << "shown: " << viewersShown().size();

    system.addViewer(ViewerProgram::Named(nameA));
    ASSERT_TRUE(waitForViewersShown({nameA, nameB})) << "shown: " << viewersShown().size();
    ASSERT_TRUE(system.viewers.back()->waitForDecodedFrames(10, kFirstFramesMs)) << system.viewers.back()->events();

    // The one that stayed kept its connection and its stream all along.
    EXPECT_TRUE(MatchingLines(stays.events(), "^disconnected ").empty()) << stays.events();
    ExpectFramesInOrder(stays.frames());
}

TEST_F(HostWindow, AViewerFoundWaitsUntilAllowedAndGoesWhenForgotten)
{
    SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
    const std::string name = UniqueName("asks");
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(name));
    openWindow(12);
    ASSERT_TRUE(WaitUntil([&] { return foundShown().size() == 1; }, 15000));
    EXPECT_EQ(foundShown().front(), std::make_pair(name, std::string("waiting")));
    // Found, but nothing is sent to it.
    RunEventsFor(1000);
    EXPECT_TRUE(MatchingLines(viewer.events(), "^connected ").empty()) << viewer.events();
    EXPECT_TRUE(viewersShown().empty());

    clickFoundRow(0);
    ASSERT_TRUE(window->allowButton->isEnabled());
    QTest::mouseClick(window->allowButton, Qt::LeftButton);
    ASSERT_TRUE(viewer.waitForDecodedFrames(10, kFirstFramesMs)) << viewer.events();
    EXPECT_TRUE(waitForViewersShown({name}, 5000));
    EXPECT_EQ(foundShown().front(), std::make_pair(name, std::string("allowed")));
    // Remembered for the next start.
    QSettings defaults(kUserDefaultsOrganization, kUserDefaultsApplication);
    EXPECT_EQ(defaults.value(ViewerApprovals::kAllowedViewersKey).toStringList(), QStringList{QString::fromStdString(name)});

    clickFoundRow(0);
    ASSERT_TRUE(window->forgetButton->isEnabled());
    QTest::mouseClick(window->forgetButton, Qt::LeftButton);
    EXPECT_TRUE(viewer.waitForEvent("^disconnected ", 5000)) << viewer.events();
    EXPECT_TRUE(waitForViewersShown({}, 5000));
}

// platformd stopped while the host streams: the host lets go of the driver
// and idles (a crash here, on a page no longer mapped, would end the test
// program), the viewer keeps its connection, and once platformd is back the
// host finds it by itself and streams again, without a click.
class PlatformdGoesAway : public HostWindow, public testing::WithParamInterface<int> {};

TEST_P(PlatformdGoesAway, TheHostIdlesAndStreamsAgainByItselfOnceItIsBack)
{
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("outlasts")).unpublishedAt("127.0.0.1", 56182));
    openWindow(12);  // 1024 x 768
    ASSERT_NO_FATAL_FAILURE(typeAddress("127.0.0.1"));
    ASSERT_TRUE(viewer.waitForDecodedFrames(10, kFirstFramesMs)) << viewer.events();

    ChildProgram& platformd = system.platformd->program();
    platformd.signal(GetParam());
    ASSERT_TRUE(WaitUntil([&] { return !platformd.running(); }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return window->controller->connect == IO_OBJECT_NULL; }, 5000));
    EXPECT_EQ(window->controller->driverbuf, nullptr);
    EXPECT_EQ(window->statusText->text(), "UNKNOWN");
    EXPECT_FALSE(window->displaySwitch->isChecked());

    // Idle: the window still answers, nothing more is sent, nobody is dropped.
    RunEventsFor(300);  // what was in flight arrives
    const size_t idleFrom = viewer.decodedFrames();
    window->displaySwitch->click();  // nothing to find yet
    EXPECT_FALSE(window->displaySwitch->isChecked());
    RunEventsFor(1500);
    EXPECT_EQ(viewer.decodedFrames(), idleFrom);
    EXPECT_TRUE(MatchingLines(viewer.events(), "^disconnected ").empty()) << viewer.events();
    EXPECT_TRUE(waitForViewersShown({"127.0.0.1"}, 1000));

    system.startPlatformd(kE2eScene);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(viewer.waitForDecodedFrames(idleFrom + 30, kFirstFramesMs)) << viewer.events();
    EXPECT_TRUE(window->displaySwitch->isChecked());
    EXPECT_EQ(window->statusText->text(), "FB ON");
    EXPECT_EQ(viewer.frames().back().width, 1024);
    ExpectPictureMatchesTheDisplay(viewer, 1024, 768);
}

INSTANTIATE_TEST_SUITE_P(Stopped, PlatformdGoesAway, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "Terminated");
                         });

} // namespace
