// SPDX-License-Identifier: GPL-3.0-or-later
// The controller against a recording driver: start-up's selection, quitting,
// the switch and the resolution change, the web-site action.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "HostTestData.h"
#include "QtPrinters.h"
#include "RecordingViewers.h"
#include "UIMainDialog.h"

using Requests = std::vector<std::string>;

namespace {

class Controller : public testing::Test {
protected:
    void SetUp() override
    {
        driver = &ResetFakeDriver();
        userDefaults().clear();
        dialog.viewers = &viewers;
    }

    // Start-up with a saved row (absent when null), then a clean request log.
    void startUp(const char* saved = nullptr)
    {
        if (saved) userDefaults().setValue(kResolutionIndexKey, QString::fromLatin1(saved));
        dialog.awakeFromNib();
        driver->clearLog();
    }

    void choose(int row)
    {
        dialog.setSelectedProfile({row});
        dialog.tableViewSelectionDidChange();
    }

    FakeDriver* driver = nullptr;
    RecordingViewers viewers;
    UIMainDialog dialog;
};

struct SavedRow {
    const char* saved; // null: no saved setting
    int row;           // -1: nothing selected
};

class StartUpSelection : public Controller, public testing::WithParamInterface<SavedRow> {};

TEST_P(StartUpSelection, SelectsTheSavedRowAndLeavesTheDriverWithItsModeAlone)
{
    SavedRow c = GetParam();
    if (c.saved) userDefaults().setValue(kResolutionIndexKey, QString::fromLatin1(c.saved));
    dialog.awakeFromNib();

    EXPECT_EQ(dialog.ProfileNames, kProfileNames);
    ASSERT_EQ(dialog.Profiles.size(), 14u);
    if (c.row < 0) {
        // Nothing selected, nothing touched: the driver keeps all fourteen modes, off.
        EXPECT_TRUE(dialog.selectedProfile.isEmpty());
        EXPECT_EQ(driver->modes.size(), 14u);
        EXPECT_EQ(driver->state[0], 0);
        EXPECT_EQ(dialog.driverState, "FB OFF");
        EXPECT_EQ(dialog.driverbuf, nullptr);
        return;
    }
    EXPECT_EQ(dialog.selectedProfile, QList<int>{c.row});
    const SkervalinFramebufferModeInfo& profile = dialog.Profiles[size_t(c.row)];
    ASSERT_EQ(driver->modes.size(), 1u);
    EXPECT_EQ(driver->modes[0].first, profile.width);
    EXPECT_EQ(driver->modes[0].second, profile.height);
    EXPECT_EQ(driver->state[0], 1);
    EXPECT_EQ(dialog.driverbuf, driver->pixels.data());
    EXPECT_EQ(dialog.driverState, "FB IN USE");
    EXPECT_TRUE(dialog.bufferOn);
}

const char* const kSavedRowNames[] = {"NoneSaved", "First", "Last", "PastTheLast",
                                      "Negative", "Huge", "NotANumber"};

INSTANTIATE_TEST_SUITE_P(SavedRows, StartUpSelection,
                         testing::Values(SavedRow {nullptr, 5}, // 1440 x 1080
                                         SavedRow {"0", 0},     // 3840 x 2160
                                         SavedRow {"13", 13},
                                         SavedRow {"14", -1}, // past the last row
                                         SavedRow {"-1", -1},
                                         SavedRow {"99999999999", -1},
                                         SavedRow {"garbage", 5}), // as if none were saved
                         [](const testing::TestParamInfo<SavedRow>& info) {
                             return std::string(kSavedRowNames[info.index]);
                         });

TEST_F(Controller, StartUpRegistersTheModesInOneRecordBeforeReadingThemBack)
{
    dialog.awakeFromNib();
    ASSERT_GE(driver->commands.size(), 2u);
    // ClearModes still carries SetFirstMode's size.
    EXPECT_EQ(driver->commands[1].command, ClearModes);
    EXPECT_EQ(driver->commands[1].arg1, 800u);
    EXPECT_EQ(driver->commands[1].arg2, 600u);
    Requests expected = {"Open 0", "SetFirstMode 800 600", "ClearModes"};
    for (const QString& name : kProfileNames)
        expected.push_back("AddMode " + QString(name).replace(" x ", " ").toStdString());
    expected.push_back("ModeCount");
    for (int i = 1; i <= 14; ++i) expected.push_back("ModeInfo " + std::to_string(i));
    Requests head(driver->requests.begin(),
                  driver->requests.begin() + std::min(driver->requests.size(), expected.size()));
    EXPECT_EQ(head, expected);
}

TEST_F(Controller, WithoutAConnectionTheWindowStillGetsItsTimer)
{
    driver->openFails = true;
    testing::internal::CaptureStderr();
    dialog.awakeFromNib();
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(log, ""); // a refused connection is not reported
    EXPECT_EQ(driver->changes(), (Requests {"Open 0", "Release"}));
    EXPECT_EQ(dialog.driverState, "UNKNOWN");
    EXPECT_TRUE(dialog.ProfileNames.isEmpty());
    ASSERT_NE(dialog.frameTimer, nullptr);
    EXPECT_TRUE(dialog.frameTimer->isActive());
    EXPECT_EQ(dialog.frameTimer->interval(), 0);
    EXPECT_EQ(g_MainDialog, &dialog);
    // No session bus here: start-up goes on without an activity.
    EXPECT_FALSE(dialog.activity.isValid());

    // No driver, nothing to switch: the switch only asks for the driver
    // again, the other actions leave everything as it is.
    dialog.SwitchDriver();
    choose(2);
    dialog.applicationWillTerminate();
    EXPECT_EQ(driver->changes(), (Requests {"Open 0", "Release", "Open 0", "Release"}));
    EXPECT_EQ(dialog.driverState, "UNKNOWN");
    EXPECT_FALSE(dialog.bufferOn);
}

TEST_F(Controller, QuittingSavesTheRowAndDisablesEveryFramebuffer)
{
    startUp();
    choose(8);
    driver->clearLog();
    dialog.applicationWillTerminate();

    EXPECT_EQ(userDefaults().value(kResolutionIndexKey).toString(), "8");
    EXPECT_EQ(driver->changes(), kQuitRequests);
}

TEST_F(Controller, QuittingWithNothingSelectedKeepsTheSavedRow)
{
    startUp("40");
    dialog.applicationWillTerminate();
    EXPECT_EQ(userDefaults().value(kResolutionIndexKey).toString(), "40");
}

struct ResolutionCase {
    const char* name;
    bool displayOn; // before the change
    int row;
    Requests requests;
    QStringList states; // driverState as it changes
};

class ResolutionChange : public Controller, public testing::WithParamInterface<ResolutionCase> {};

TEST_P(ResolutionChange, ReRegistersTheProfileAloneAndTurnsTheDisplayOn)
{
    const ResolutionCase& c = GetParam();
    startUp();
    if (!c.displayOn) dialog.SwitchDriver();
    driver->clearLog();
    QStringList states;
    QObject::connect(&dialog, &UIMainDialog::driverStateChanged,
                     [&] { states.append(dialog.driverState); });

    choose(c.row);

    EXPECT_EQ(driver->changes(), c.requests);
    EXPECT_EQ(states, c.states);
    EXPECT_TRUE(dialog.bufferOn);
    EXPECT_EQ(driver->modes.size(), 1u);
    EXPECT_EQ(driver->state[0], 1);
    EXPECT_EQ(dialog.driverbuf, driver->pixels.data());
    // The window keeps every profile.
    EXPECT_EQ(dialog.ProfileNames, kProfileNames);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResolutionChange,
    testing::Values(
        ResolutionCase {"DisplayOn", true, 2,
                        {"SelectFramebuffer 0", "Unmap", "Disable", "ClearModes",
                         "AddMode 2048 1536", "Enable 1", "Map"},
                        {"FB OFF", "FB ON"}},
        ResolutionCase {"DisplayOff", false, 7,
                        {"SelectFramebuffer 0", "ClearModes", "AddMode 1440 900", "Enable 1", "Map"},
                        {"FB ON"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Controller, ResolutionChangeWithNothingSelectedTouchesNothing)
{
    startUp();
    dialog.setSelectedProfile({});
    dialog.tableViewSelectionDidChange();
    EXPECT_EQ(driver->requests, Requests {});
    EXPECT_EQ(dialog.driverState, "FB IN USE");
}

TEST_F(Controller, SwitchTurnsTheDisplayOffAndOnAgainInTheSelectedProfile)
{
    startUp();
    QSignalSpy bufferOnChanges(&dialog, &UIMainDialog::bufferOnChanged);

    dialog.SwitchDriver();
    EXPECT_EQ(driver->changes(), (Requests {"Unmap", "Disable"}));
    EXPECT_EQ(dialog.driverState, "FB OFF");
    EXPECT_FALSE(dialog.bufferOn);
    // Unmapped memory is not read again.
    EXPECT_EQ(dialog.driverbuf, nullptr);

    driver->clearLog();
    dialog.SwitchDriver();
    EXPECT_EQ(driver->changes(), (Requests {"Enable 1", "Map"}));
    EXPECT_EQ(dialog.driverState, "FB ON");
    EXPECT_TRUE(dialog.bufferOn);
    EXPECT_EQ(bufferOnChanges.count(), 2);
    // Mode 1 is the selected profile, the driver's only mode since start-up.
    EXPECT_EQ(driver->state[0], 1);
    EXPECT_EQ(dialog.driverbuf, driver->pixels.data());
}

// platformd stopped: the frame loop lets go of the driver, and the switch
// finds it again once platformd is back, as start-up would.
TEST_F(Controller, ADriverThatWentAwayIsLetGoAndTheSwitchOpensItAgain)
{
    startUp("7");
    driver->lost = true;
    testing::internal::CaptureStderr();
    dialog.fetchImage();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Lost the connection to the driver."),
              std::string::npos);
    EXPECT_EQ(driver->changes(), (Requests {"Unmap", "Close", "Release"}));
    EXPECT_EQ(dialog.connect, IO_OBJECT_NULL);
    EXPECT_EQ(dialog.driverbuf, nullptr);
    EXPECT_EQ(dialog.driverState, "UNKNOWN");
    EXPECT_FALSE(dialog.bufferOn);

    // Idle ticks ask nothing of a driver that is not there.
    driver->clearLog();
    dialog.fetchImage();
    EXPECT_EQ(driver->requests, Requests {});

    // Still away: the switch looks for it and leaves everything off.
    driver->present = false;
    dialog.SwitchDriver();
    EXPECT_EQ(dialog.connect, IO_OBJECT_NULL);
    EXPECT_FALSE(dialog.bufferOn);

    // Back, as a fresh driver: the modes registered again and the profile
    // chosen in this run shown, on.
    *driver = FakeDriver {};
    dialog.SwitchDriver();
    Requests expected = {"Open 0", "SetFirstMode 800 600", "ClearModes"};
    for (const QString& name : kProfileNames)
        expected.push_back("AddMode " + QString(name).replace(" x ", " ").toStdString());
    expected.insert(expected.end(), {"SelectFramebuffer 0", "ClearModes", "AddMode 1440 900",
                                     "Enable 1", "Map"});
    EXPECT_EQ(driver->changes(), expected);
    EXPECT_EQ(dialog.driverState, "FB ON");
    EXPECT_TRUE(dialog.bufferOn);
    EXPECT_EQ(dialog.selectedProfile, QList<int> {7});
    EXPECT_EQ(dialog.driverbuf, driver->pixels.data());
}

// platformd back (restarted, upgraded): the watch opens the driver again by
// itself and shows the display as it was when it went, on or off.
class DriverComesBack : public Controller, public testing::WithParamInterface<bool> {};

TEST_P(DriverComesBack, TheWatchOpensItAgainAndShowsTheDisplayAsItWas)
{
    const bool on = GetParam();
    startUp("7");
    if (!on) dialog.SwitchDriver();
    driver->lost = true;
    dialog.fetchImage();
    ASSERT_EQ(dialog.connect, IO_OBJECT_NULL);
    EXPECT_TRUE(dialog.driverWatch->isActive());

    // Still away: looking is all it does.
    driver->present = false;
    dialog.lookForDriver();
    EXPECT_EQ(dialog.connect, IO_OBJECT_NULL);
    EXPECT_TRUE(dialog.driverWatch->isActive());

    *driver = FakeDriver {};
    testing::internal::CaptureStderr();
    dialog.lookForDriver();
    const std::string log = testing::internal::GetCapturedStderr();
    // The lookup's own reference goes first; opening looks it up again.
    Requests expected = {"Release", "Open 0", "SetFirstMode 800 600", "ClearModes"};
    for (const QString& name : kProfileNames)
        expected.push_back("AddMode " + QString(name).replace(" x ", " ").toStdString());
    expected.insert(expected.end(), {"SelectFramebuffer 0", "ClearModes", "AddMode 1440 900"});
    if (on) expected.insert(expected.end(), {"Enable 1", "Map"});
    EXPECT_EQ(driver->changes(), expected);
    EXPECT_EQ(dialog.driverState, on ? "FB ON" : "FB OFF");
    EXPECT_EQ(dialog.bufferOn, on);
    EXPECT_EQ(dialog.driverbuf != nullptr, on);
    EXPECT_FALSE(dialog.driverWatch->isActive());
    EXPECT_NE(log.find("The driver is back."), std::string::npos) << log;

    // Off, the switch turns it on in the same profile.
    if (!on) {
        driver->clearLog();
        dialog.SwitchDriver();
        EXPECT_EQ(driver->changes(), (Requests {"Enable 1", "Map"}));
        EXPECT_EQ(driver->state[0], 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Display, DriverComesBack, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "On" : "Off"); });

// Not there at start-up: it comes on once platformd is, as start-up would
// have shown it.
TEST_F(Controller, TheWatchShowsADriverThatWasNotThereAtStartUp)
{
    driver->present = false;
    startUp("12");
    EXPECT_TRUE(dialog.driverWatch->isActive());
    driver->present = true;
    dialog.lookForDriver();
    EXPECT_EQ(dialog.selectedProfile, QList<int> {12});
    EXPECT_EQ(dialog.driverState, "FB ON");
    EXPECT_TRUE(dialog.bufferOn);
    EXPECT_FALSE(dialog.driverWatch->isActive());
}

// The host started before platformd: turning the display on finds the
// driver, lists its profiles and shows the saved row.
TEST_F(Controller, TheSwitchFindsADriverThatWasNotThereAtStartUp)
{
    driver->present = false;
    startUp("12");
    EXPECT_TRUE(dialog.ProfileNames.isEmpty());

    driver->present = true;
    dialog.SwitchDriver();
    EXPECT_EQ(dialog.ProfileNames, kProfileNames);
    EXPECT_EQ(dialog.selectedProfile, QList<int> {12});
    const Requests changes = driver->changes();
    ASSERT_GE(changes.size(), 4u);
    EXPECT_EQ(Requests(changes.end() - 4, changes.end()),
              (Requests {"ClearModes", "AddMode 1024 768", "Enable 1", "Map"}));
    EXPECT_EQ(dialog.driverState, "FB ON");
    EXPECT_TRUE(dialog.bufferOn);
    EXPECT_EQ(dialog.driverbuf, driver->pixels.data());
}

// The user acts before any tick noticed that platformd went and came back.
class ActionOnADroppedConnection : public Controller,
                                   public testing::WithParamInterface<const char*> {};

TEST_P(ActionOnADroppedConnection, OpensTheDriverAgainAndTurnsTheDisplayOn)
{
    startUp();
    driver->lost = true;
    if (std::string(GetParam()) == "switch") {
        dialog.SwitchDriver();
    } else {
        choose(9);
    }
    const Requests changes = driver->changes();
    ASSERT_GE(changes.size(), 4u);
    EXPECT_EQ(Requests(changes.begin(), changes.begin() + 4),
              (Requests {"Unmap", "Close", "Release", "Open 0"}));
    const std::string profile = GetParam() == std::string("switch") ? "AddMode 1440 1080" : "AddMode 1136 640";
    EXPECT_EQ(Requests(changes.end() - 4, changes.end()),
              (Requests {"ClearModes", profile, "Enable 1", "Map"}));
    EXPECT_EQ(dialog.driverState, "FB ON");
    EXPECT_EQ(dialog.driverbuf, driver->pixels.data());
}

INSTANTIATE_TEST_SUITE_P(Actions, ActionOnADroppedConnection, testing::Values("switch", "resolution"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(Controller, SwitchWhenTheMappingFailsLeavesNoAddress)
{
    startUp();
    dialog.SwitchDriver();
    driver->pixels.clear();
    dialog.SwitchDriver();
    EXPECT_EQ(dialog.driverState, "FB ON");
    EXPECT_EQ(dialog.driverbuf, nullptr);
    EXPECT_EQ(dialog.driverbufLength, 0u);
    // Off again: there is nothing to unmap.
    driver->clearLog();
    dialog.SwitchDriver();
    EXPECT_EQ(driver->changes(), Requests {"Disable"});
}

// Receives what QDesktopServices would hand to the browser.
class Browser : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

struct WebSiteCase {
    const char* setting; // null: the default
    const char* address; // null: refused
};

// The button's page: the user guide installed with the program, else the
// maker's web site. `installed` is a prefix as the package lays it out,
// with no guide until a test writes one.
class GuidePage : public testing::Test {
protected:
    void SetUp() override
    {
        userDefaults().clear();
        QDesktopServices::setUrlHandler("http", &browser, "open");
        QDesktopServices::setUrlHandler("file", &browser, "open");
        ASSERT_TRUE(installed.isValid());
        ASSERT_TRUE(std::filesystem::create_directories(prefix() / "bin"));
        dialog.programDirectory = prefix() / "bin";
    }
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler("file");
        QDesktopServices::unsetUrlHandler("http");
    }
    std::filesystem::path prefix() const { return installed.path().toStdString(); }
    std::filesystem::path writeGuide()
    {
        const std::filesystem::path guide = prefix() / "share/doc/skervalin/guide.html";
        std::filesystem::create_directories(guide.parent_path());
        std::ofstream(guide) << "<!DOCTYPE html>\n";
        return guide;
    }

    QTemporaryDir installed;
    Browser browser;
    UIMainDialog dialog;
};

TEST_F(GuidePage, OpensTheInstalledGuideAndTheWebSiteWithoutOne)
{
    dialog.gotoWebsite();
    const std::filesystem::path guide = writeGuide();
    dialog.gotoWebsite();
    ASSERT_EQ(browser.opened.size(), 2);
    EXPECT_EQ(browser.opened[0].toString(), "http://" SKERVALIN_WEB_SITE "/?app=Skervalin-Host-1.0");
    EXPECT_EQ(browser.opened[1], QUrl::fromLocalFile(QString::fromStdString(guide.string())));
}

// A web site the user set is where the button goes, guide or not.
TEST_F(GuidePage, UsersWebSiteSettingComesFirst)
{
    writeGuide();
    userDefaults().setValue(kWebSiteKey, "maker.example");
    dialog.gotoWebsite();
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0].toString(), "http://maker.example/?app=Skervalin-Host-1.0");
}

// The build writes the guide where a program of the build tree finds it.
TEST_F(GuidePage, BuildTreeHasItsGuide)
{
    UIMainDialog built;
    built.gotoWebsite();
    ASSERT_EQ(browser.opened.size(), 1);
    const QUrl page = browser.opened[0];
    ASSERT_TRUE(page.isLocalFile()) << page.toString().toStdString();
    const std::filesystem::path file = page.toLocalFile().toStdString();
    EXPECT_EQ(file.filename(), "guide.html");
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
}

class WebSite : public testing::TestWithParam<WebSiteCase> {
protected:
    void SetUp() override
    {
        userDefaults().clear();
        QDesktopServices::setUrlHandler("http", &browser, "open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler("http"); }

    Browser browser;
};

TEST_P(WebSite, OpensTheMakersPageWithTheVersion)
{
    WebSiteCase c = GetParam();
    if (c.setting) userDefaults().setValue(kWebSiteKey, QString::fromLatin1(c.setting));
    UIMainDialog dialog;
    // Where no guide is.
    dialog.programDirectory = "/nonexistent/bin";
    testing::internal::CaptureStderr();
    dialog.gotoWebsite();
    std::string log = testing::internal::GetCapturedStderr();

    if (!c.address) {
        EXPECT_TRUE(browser.opened.isEmpty());
        EXPECT_NE(log.find("not a web site address"), std::string::npos) << log;
        return;
    }
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0].toString(), c.address);
    EXPECT_NE(log.find(std::string("gotoWebsite ") + c.address + "\n"), std::string::npos) << log;
}

const char* const kWebSiteNames[] = {"Default", "WithPort", "WithPath", "WithUser", "WithFragment", "Empty"};

INSTANTIATE_TEST_SUITE_P(
    Addresses, WebSite,
    testing::Values(WebSiteCase {nullptr, "http://" SKERVALIN_WEB_SITE "/?app=Skervalin-Host-1.0"},
                    WebSiteCase {"maker.example:8080", "http://maker.example:8080/?app=Skervalin-Host-1.0"},
                    WebSiteCase {"maker.example/elsewhere?x=1", nullptr},
                    WebSiteCase {"someone@maker.example", nullptr},
                    WebSiteCase {"maker.example#top", nullptr},
                    WebSiteCase {"", nullptr}),
    [](const testing::TestParamInfo<WebSiteCase>& info) { return std::string(kWebSiteNames[info.index]); });

} // namespace

#include "controller_test.moc"
