// SPDX-License-Identifier: GPL-3.0-or-later
// The controller's life: start-up, shutdown, the web-site action.
#include "UIMainDialog.h"

#include <Foundation/NSLog.h>

#include <QDesktopServices>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <algorithm>

#include "FrameSignal.h"
#include "InstallLayout.h"
#include "HardwareCursor.h"
#include "MediaTime.h"
#include "MyOpenGLView.h"
#include "ProcessActivity.h"
#include "RemoteViewers.h"
#include "ServiceTermination.h"
#include "SkervalinFrameBuffer.h"

namespace {

void sleepMicroseconds(uint32_t microseconds) { usleep(microseconds); }

// The modes the host offers, registered in this order; the driver numbers them from 1.
constexpr struct {
    uint32_t width;
    uint32_t height;
} kHostModes[] = {
    {3840, 2160}, {2560, 1440}, {2048, 1536}, {1536, 2048}, {1920, 1080},
    {1440, 1080}, {1080, 1440}, {1440, 900},  {1280, 800},  {1136, 640},
    {640, 1136},  {960, 640},   {1024, 768},  {768, 1024},
};

// Row 5 is 1440 x 1080.
constexpr int kDefaultResolutionIndex = 5;

// How often the host looks for a driver that is away: soon enough that the
// display is back before anyone reaches for the switch, and one lookup a
// second costs nothing.
constexpr int kDriverWatchMs = 1000;

} // namespace

FrameClock SystemFrameClock() { return {CACurrentMediaTime, sleepMicroseconds}; }

float appVersion() { return 1.0f; }
int appIntVersion() { return 10; }

UIMainDialog::UIMainDialog(QObject* parent)
    : QObject(parent), viewers(&NetControllerViewers()), clock(SystemFrameClock()),
      resendTimer(new QTimer(this)), driverGoing(new ServiceTermination(this)), frames(new FrameSignal(this)),
      cursor(new HardwareCursor(this)), viewerGrace(new QTimer(this)),
      programDirectory(skervalin::layout::ProgramDirectory())
{
    resendTimer->setSingleShot(true);
    resendTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(resendTimer, &QTimer::timeout, this, &UIMainDialog::wakeFrameLoop);
    viewerGrace->setSingleShot(true);
    viewerGrace->setInterval(kViewerGraceMs);
    QObject::connect(viewerGrace, &QTimer::timeout, this, &UIMainDialog::viewerGraceOver);
    QObject::connect(frames, &FrameSignal::woken, this, [this] {
        if (frames->hasNewFrame()) wakeFrameLoop();
    });
    QObject::connect(driverGoing, &ServiceTermination::terminated, this, [this] {
        if (connect != IO_OBJECT_NULL) closeDriver();
    });
    // A pointer moving over a still picture makes a new one.
    QObject::connect(cursor, &HardwareCursor::changed, this, &UIMainDialog::wakeFrameLoop);
}

void UIMainDialog::setDriverState(const QString& state)
{
    if (driverState == state) return;
    driverState = state;
    emit driverStateChanged();
}

void UIMainDialog::setSelectedProfile(const QList<int>& rows)
{
    QList<int> set;
    for (int row : rows) {
        if (row >= 0) set.append(row);
    }
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    if (set == selectedProfile) return;
    selectedProfile = set;
    emit selectedProfileChanged();
}

void UIMainDialog::setBufferOn(bool on)
{
    if (bufferOn == on) return;
    bufferOn = on;
    emit bufferOnChanged();
}

void UIMainDialog::call(DriverCommand& command)
{
    SkervalinCall(connect, reinterpret_cast<const uint64_t*>(&command), 8);
}

void UIMainDialog::awakeFromNib()
{
    g_MainDialog = this;

    QVariant token = beginActivity(QStringLiteral("update screen!"));
    if (token.isValid()) {
        activity = token;
        emit activityChanged();
    }
    fps = 60.0f;
    setDriverState(QStringLiteral("UNKNOWN"));
    {
        QSettings defaults(kUserDefaultsOrganization, kUserDefaultsApplication);
        // Only a plain yes: anything else keeps windows off an unseen monitor.
        const QString value = defaults.value(kLightWithoutViewersKey).toString().trimmed().toLower();
        lightWithoutViewers = value == QLatin1String("true") || value == QLatin1String("yes") || value == QLatin1String("1");
    }

    driverWatch = new QTimer(this);
    driverWatch->setInterval(kDriverWatchMs);
    QObject::connect(driverWatch, &QTimer::timeout, this, &UIMainDialog::lookForDriver);
    if (openDriver()) {
        restoreSelection();
        if (!waitingForViewer)
            setDriverState(SkervalinFramebufferDriverCheckFramebufferState(connect) != 0
                               ? QStringLiteral("FB IN USE")
                               : QStringLiteral("FB OFF"));
    } else {
        // platformd may still be starting: the display comes on when it is
        // there, as it would have now.
        watchForDriver(true);
    }

    if (glView)
        QObject::connect(glView, &MyOpenGLView::frameWanted, this, &UIMainDialog::showLastFrame);

    // Interval 0: the tick paces itself by sleeping.
    frameTimer = new QTimer(this);
    frameTimer->setInterval(0);
    QObject::connect(frameTimer, &QTimer::timeout, this, &UIMainDialog::fetchImage);
    frameTimer->start();
}

bool UIMainDialog::openDriver()
{
    service = FindSkervalinFramebufferDriver();
    if (service == IO_OBJECT_NULL) {
        NSLog("Driver not found.");
        return false;
    }
    if (IOServiceOpen(service, mach_task_self(), kSkervalinConnectionType, &connect)
        != kIOReturnSuccess) {
        // Looked up again at the next attempt.
        IOObjectRelease(service);
        service = IO_OBJECT_NULL;
        connect = IO_OBJECT_NULL;
        return false;
    }
    NSLog("Open Service.");
    driverGoing->watch(service);
    registerModes();
    readProfiles();
    extendsDesktop = SkervalinFramebufferDriverExtendsDesktop(connect);
    if (lightsForViewers())
        NSLog("The display is a monitor of the desktop: it is on while a viewer is connected, and off %d s after the last one left.",
              kViewerGraceMs / 1000);
    return true;
}

bool UIMainDialog::reopenDriver(bool displayOn)
{
    if (!openDriver()) return false;
    if (driverWatch) driverWatch->stop();
    // The user's choice of this run stands if the driver still offers it.
    if (!getCurrentModeInfo()) selectSavedRow();
    const SkervalinFramebufferModeInfo* profile = getCurrentModeInfo();
    if (!profile) return true;
    if (displayOn) return showProfile(*profile);
    if (!holdProfile(*profile)) return false;
    setDriverState(QStringLiteral("FB OFF"));
    return true;
}

int32_t UIMainDialog::checkFramebufferState()
{
    if (connect == IO_OBJECT_NULL) return 0;
    IOReturn state = SkervalinFramebufferDriverCheckFramebufferState(connect);
    if (state == kIOReturnIPCError) {
        closeDriver();
        return 0;
    }
    return int32_t(state);
}

void UIMainDialog::closeDriver()
{
    NSLog("Lost the connection to the driver.");
    driverGoing->stop();
    unmapFramebuffer();
    IOServiceClose(connect);
    IOObjectRelease(service);
    connect = IO_OBJECT_NULL;
    service = IO_OBJECT_NULL;
    setDriverState(QStringLiteral("UNKNOWN"));
    viewerGrace->stop();
    waitingForViewer = false;
    // The next driver's display is a new one: its first picture goes to the
    // viewers even if it looks like the last one here.
    adlerLength = 0;
    const bool wasOn = bufferOn;
    setBufferOn(false);
    watchForDriver(wasOn);
}

void UIMainDialog::watchForDriver(bool displayOn)
{
    displayWasOn = displayOn;
    if (driverWatch) driverWatch->start();
}

void UIMainDialog::lookForDriver()
{
    if (connect != IO_OBJECT_NULL) {
        driverWatch->stop();
        return;
    }
    // Asked quietly: openDriver would log every second that it is not there.
    io_service_t found = FindSkervalinFramebufferDriver();
    if (found == IO_OBJECT_NULL) return;
    IOObjectRelease(found);
    if (reopenDriver(displayWasOn)) NSLog("The driver is back.");
}

void UIMainDialog::registerModes()
{
    // One record throughout: ClearModes still carries the first mode's size,
    // which the driver ignores.
    DriverCommand command {};
    command.command = SetFirstMode;
    command.arg1 = 800;
    command.arg2 = 600;
    call(command);
    command.command = ClearModes;
    call(command);
    command.command = AddMode;
    for (const auto& mode : kHostModes) {
        command.arg1 = mode.width;
        command.arg2 = mode.height;
        call(command);
    }
}

void UIMainDialog::readProfiles()
{
    int32_t count = int32_t(SkervalinFramebufferDriverGetModeCount(connect));
    ProfileNames = QStringList();
    Profiles.clear();
    for (int32_t i = 1; i <= count; ++i) {
        SkervalinFramebufferModeInfo info {};
        SkervalinFramebufferDriverGetModeInfo(connect, i, &info);
        // The driver terminates the name; the last byte is forced so a
        // record that does not still reads as text.
        info.name[sizeof info.name - 1] = '\0';
        ProfileNames.append(QString::fromLatin1(info.name));
        Profiles.push_back(info);
    }
    // One announcement, so the table reloads once.
    emit ProfileNamesChanged();
}

void UIMainDialog::restoreSelection()
{
    selectSavedRow();
    tableViewSelectionDidChange();
}

void UIMainDialog::selectSavedRow()
{
    QSettings defaults(kUserDefaultsOrganization, kUserDefaultsApplication);
    int64_t row = kDefaultResolutionIndex;
    QVariant saved = defaults.value(kResolutionIndexKey);
    if (saved.isValid()) {
        bool ok = false;
        int64_t value = saved.toString().trimmed().toLongLong(&ok);
        if (ok) row = value;
    }
    // A row the table does not have selects nothing.
    if (row >= 0 && row < int64_t(Profiles.size())) setSelectedProfile({int(row)});
    else setSelectedProfile({});
}

void UIMainDialog::applicationWillTerminate()
{
    // With nothing selected there is no row to remember; the saved one stays.
    if (!selectedProfile.isEmpty()) {
        QSettings defaults(kUserDefaultsOrganization, kUserDefaultsApplication);
        defaults.setValue(kResolutionIndexKey, QString::number(selectedProfile.first()));
    }
    if (connect == IO_OBJECT_NULL) return;
    DriverCommand command {};
    command.command = SelectFramebuffer;
    for (uint64_t i = 0; i < kSkervalinFramebufferCount; ++i) {
        command.arg1 = i;
        call(command);
        SkervalinFramebufferDriverDisableFramebuffer(connect);
    }
}

QString webSiteAddress()
{
    QSettings defaults(kUserDefaultsOrganization, kUserDefaultsApplication);
    return defaults.value(kWebSiteKey, QString::fromLatin1(kDefaultWebSite)).toString();
}

void UIMainDialog::gotoWebsite()
{
    // The guide installed with the program, unless the user named a web site
    // to go to; the maker's site when there is no guide.
    if (!QSettings(kUserDefaultsOrganization, kUserDefaultsApplication).contains(kWebSiteKey)) {
        if (auto guide = skervalin::layout::GuideFile(programDirectory)) {
            QUrl url = QUrl::fromLocalFile(QString::fromStdString(guide->string()));
            QDesktopServices::openUrl(url);
            NSLog("gotoWebsite %s", qPrintable(url.toString()));
            return;
        }
    }
    QString site = webSiteAddress();
    QString query = QString::asprintf("app=Skervalin-Host-%.1f", appVersion());
    QString address = QStringLiteral("http://") + site + QStringLiteral("/?") + query;

    // The setting names a host (and port) only; anything that would change
    // the path or query, or carry credentials, is refused.
    QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()
        || url.path() != QStringLiteral("/") || url.query() != query || url.hasFragment()) {
        NSLog("gotoWebsite: not a web site address: %s", qPrintable(site));
        return;
    }
    QDesktopServices::openUrl(url);
    NSLog("gotoWebsite %s", qPrintable(address));
}
