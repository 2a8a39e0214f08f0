// SPDX-License-Identifier: GPL-3.0-or-later
// Turning the virtual display on and off, choosing its resolution, and the
// viewer-address field.
#include "UIMainDialog.h"

#include <Foundation/NSLog.h>

#include <QLineEdit>
#include <QTimer>

#include "BrowserFrames.h"
#include "FrameSignal.h"
#include "HardwareCursor.h"
#include "RemoteViewers.h"
#include "SkervalinFrameBuffer.h"

// The frame counter is mapped before the display goes on, so that the frames
// it counts are the ones drawn in the new mode. Until the first of them the
// pixel memory holds the last mode's picture, which read at this mode's row
// length would reach the viewers sheared.
void UIMainDialog::switchOn()
{
    frames->map(connect);
    SkervalinFramebufferDriverEnableFramebuffer(connect, 1);
    mapFramebuffer();
}

void UIMainDialog::mapFramebuffer()
{
    uint32_t length = 0;
    driverbuf = SkervalinFramebufferDriverMapFramebuffer(connect, &length);
    driverbufLength = driverbuf ? length : 0;
    if (driverbuf)
        cursor->map(connect);
    else
        frames->unmap(connect);
    showingNotice = false;
    wakeFrameLoop();
}

// Forgets the address as well: the driver's state outlives our mapping (any
// client can enable the framebuffer again), so a kept address would let the
// frame loop read memory that is no longer mapped.
void UIMainDialog::unmapFramebuffer()
{
    frames->unmap(connect);
    cursor->unmap(connect);
    if (driverbuf) SkervalinFramebufferDriverUnmapFramebuffer(connect, driverbuf);
    driverbuf = nullptr;
    driverbufLength = 0;
}

// The display is on, and the desktop gave it no monitor or took it away:
// the viewers see the display system's notice, and the state says so.
void UIMainDialog::followNotice(bool shown)
{
    if (shown == showingNotice) return;
    showingNotice = shown;
    if (shown) {
        NSLog("The display shows a notice: the desktop has no monitor for it (platformd's log says why).");
        setDriverState(QStringLiteral("FB ON, NO MONITOR"));
    } else {
        NSLog("The display shows the desktop again.");
        setDriverState(QStringLiteral("FB ON"));
    }
}

void UIMainDialog::tableViewSelectionDidChange()
{
    const SkervalinFramebufferModeInfo* profile = getCurrentModeInfo();
    if (!profile) return;
    if (connect != IO_OBJECT_NULL && showProfile(*profile)) return;
    // The driver went away: opening it again shows the profile.
    reopenDriver();
}

bool UIMainDialog::showProfile(const SkervalinFramebufferModeInfo& profile)
{
    if (!holdProfile(profile)) return false;
    if (holdsForViewer()) {
        setBufferOn(true);
        waitForViewer();
        return true;
    }
    switchOn();
    setDriverState(QStringLiteral("FB ON"));
    // The switch shows the display on, so that its next click turns it off
    // rather than seeming to do nothing.
    setBufferOn(true);
    return true;
}

bool UIMainDialog::holdProfile(const SkervalinFramebufferModeInfo& profile)
{
    DriverCommand command {};
    command.command = SelectFramebuffer;
    command.arg1 = 0;
    call(command);
    const int32_t state = checkFramebufferState();
    if (connect == IO_OBJECT_NULL) return false;
    waitingForViewer = false;
    if (state != 0) {
        unmapFramebuffer();
        SkervalinFramebufferDriverDisableFramebuffer(connect);
        setDriverState(QStringLiteral("FB OFF"));
    }
    // The driver is left with this profile alone, as mode 1.
    command.command = ClearModes;
    call(command);
    command.command = AddMode;
    command.arg1 = profile.width;
    command.arg2 = profile.height;
    call(command);
    return true;
}

void UIMainDialog::SwitchDriver()
{
    const int32_t state = checkFramebufferState();
    // No driver to turn off: turning the display on finds it again.
    if (connect == IO_OBJECT_NULL) {
        reopenDriver();
        return;
    }
    if (state != 0 || waitingForViewer) {
        viewerGrace->stop();
        if (state != 0) {
            unmapFramebuffer();
            SkervalinFramebufferDriverDisableFramebuffer(connect);
        }
        waitingForViewer = false;
        setDriverState(QStringLiteral("FB OFF"));
        setBufferOn(false);
    } else if (holdsForViewer()) {
        setBufferOn(true);
        waitForViewer();
    } else {
        // Mode 1: every resolution change leaves the selected profile as the
        // driver's only mode.
        switchOn();
        setBufferOn(true);
        setDriverState(QStringLiteral("FB ON"));
    }
}

bool UIMainDialog::viewerPresent() const
{
    return viewers->numRemotes() > 0 || (browserFrames && browserFrames->watched());
}

// While a viewer is connected, or the last one left less than the grace
// period ago, the display may be lit.
bool UIMainDialog::holdsForViewer() const
{
    return lightsForViewers() && !viewerPresent() && !viewerGrace->isActive();
}

void UIMainDialog::waitForViewer()
{
    if (!waitingForViewer) NSLog("The display waits for a viewer.");
    waitingForViewer = true;
    setDriverState(QStringLiteral("FB WAITS FOR A VIEWER"));
}

void UIMainDialog::viewersChanged()
{
    if (!lightsForViewers() || connect == IO_OBJECT_NULL) return;
    if (viewerPresent()) {
        viewerGrace->stop();
        if (!waitingForViewer) return;
        waitingForViewer = false;
        NSLog("A viewer is connected: the display goes on.");
        switchOn();
        setDriverState(QStringLiteral("FB ON"));
    } else if (!viewerGrace->isActive() && checkFramebufferState() != 0) {
        NSLog("The last viewer left: the display goes off in %d s unless one comes.", kViewerGraceMs / 1000);
        viewerGrace->start();
    }
}

void UIMainDialog::viewerGraceOver()
{
    if (!lightsForViewers() || viewerPresent() || checkFramebufferState() == 0) return;
    NSLog("No viewer for %d s: the display is off until one comes.", kViewerGraceMs / 1000);
    unmapFramebuffer();
    SkervalinFramebufferDriverDisableFramebuffer(connect);
    waitForViewer();
}

bool UIMainDialog::shouldEditTableColumn(int column, int row) const
{
    (void)column;
    (void)row;
    return false;
}

void UIMainDialog::controlTextDidEndEditing(QLineEdit* field)
{
    QString address = field->text().trimmed();
    if (!address.isEmpty()) viewers->connectToIP(address);
    field->setText(QString());
    field->setEnabled(false);
    // Enabled again once the event that ended the editing has been handled.
    QTimer::singleShot(0, field, [field] { field->setEnabled(true); });
}
