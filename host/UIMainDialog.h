// SPDX-License-Identifier: GPL-3.0-or-later
// The application controller: opens the driver, keeps the resolution profiles,
// switches the virtual display, runs the frame loop and answers the window.
#pragma once

#include <IOKit/IOKitLib.h>
#include <SkervalinDriverInterface.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "Array.h"
#include "CursorPicture.h"

class BrowserFrames;
class FrameSignal;
class HardwareCursor;
class MyOpenGLView;
class QLineEdit;
class QTimer;
class QWidget;
class RemoteViewers;
class ServiceTermination;

// The user-defaults store: QSettings of this organisation and application.
inline constexpr char kUserDefaultsOrganization[] = "ZerimStudio";
inline constexpr char kUserDefaultsApplication[] = "Skervalin-Host";
// The selected resolution row, as a decimal string.
inline constexpr char kResolutionIndexKey[] = "ResolutionIndex";
// The maker's web site, host name and optional port; the build's setting
// unless the user defaults name another.
inline constexpr char kWebSiteKey[] = "WebSite";
inline constexpr char kDefaultWebSite[] = SKERVALIN_WEB_SITE;
// True: a display that extends the user's desktop is lit whenever the switch
// is on, with or without a viewer, as before the host waited for one.
inline constexpr char kLightWithoutViewersKey[] = "LightWithoutViewers";
// How long a display that extends the desktop stays lit after its last
// viewer left: a Wi-Fi blip or a viewer restarting must not move the
// user's windows off a monitor and back.
inline constexpr int kViewerGraceMs = 10000;

// The frame loop's clock and sleep; a test replaces them to follow the pacing
// without waiting.
struct FrameClock {
    double (*now)();
    void (*sleep)(uint32_t microseconds);
};
FrameClock SystemFrameClock();

// The fractions of a pixel that scrolls have not yet posted, per axis; each
// stays within one pixel either way.
struct ScrollRest {
    double vertical = 0.0;
    double horizontal = 0.0;
};

class UIMainDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString imgState MEMBER imgState NOTIFY imgStateChanged)
    Q_PROPERTY(QString driverState MEMBER driverState NOTIFY driverStateChanged)
    Q_PROPERTY(QStringList ProfileNames MEMBER ProfileNames NOTIFY ProfileNamesChanged)
    // An index set: ascending rows without repeats; its first is the selected profile.
    Q_PROPERTY(QList<int> selectedProfile MEMBER selectedProfile WRITE setSelectedProfile
                   NOTIFY selectedProfileChanged)
    Q_PROPERTY(bool bufferOn MEMBER bufferOn NOTIFY bufferOnChanged)
    Q_PROPERTY(QVariant activity MEMBER activity NOTIFY activityChanged)

public:
    explicit UIMainDialog(QObject* parent = nullptr);

    QString imgState;
    QString driverState;
    std::vector<SkervalinFramebufferModeInfo> Profiles;
    QStringList ProfileNames;
    // The window of this view carries the controller's alerts.
    QWidget* view = nullptr;
    MyOpenGLView* glView = nullptr;
    QList<int> selectedProfile;
    io_service_t service = IO_OBJECT_NULL;
    io_connect_t connect = IO_OBJECT_NULL;
    uint8_t* driverbuf = nullptr;
    // What the mapping reported; a frame is never read beyond it.
    uint32_t driverbufLength = 0;
    bool bufferOn = false;
    float fps = 60.0f;
    uint64_t numFramesSent = 0;
    // The token of the activity that keeps the desktop awake; invalid when none.
    QVariant activity;
    // The version alert while it is shown, and the mismatches since that it
    // did not show again.
    QWidget* versionAlert = nullptr;
    uint64_t versionMismatchesUnshown = 0;
    ScrollRest scrollRest;

    // Between ticks: when the previous tick finished waiting (with the frame
    // signal: when it was due), the checksum of the last processed frame and
    // how many bytes it covered (0: none yet).
    double t = 0.0;
    uint32_t adler = 0;
    int adlerLength = 0;
    // The pointer as the last processed frame showed it: a picture differs
    // from that frame when its pixels or its pointer do.
    CursorPicture drawnPointer;

    // Where frames and connections go: the connection manager, or a test's recorder.
    RemoteViewers* viewers;
    // Where browser viewers get the pictures; null while no page is served.
    BrowserFrames* browserFrames = nullptr;
    FrameClock clock;
    // Fires fetchImage as often as the event loop allows; runs from start-up
    // on, except while the loop waits for the display's next frame.
    QTimer* frameTimer = nullptr;
    // While the loop waits with an unchanged picture owed to the viewers:
    // wakes it when the picture is due, unless a frame finishes first.
    QTimer* resendTimer;
    // Runs lookForDriver while the driver is away (platformd not started
    // yet, or stopped); whether the display was on when it went.
    QTimer* driverWatch = nullptr;
    bool displayWasOn = false;
    // Tells of the open driver's going at once, whatever the frame loop does.
    ServiceTermination* driverGoing;
    // The display's frame-ready signal, mapped just before the display goes on.
    FrameSignal* frames;
    // The display's hardware cursor, mapped with the pixel memory and drawn
    // into what the viewers get.
    HardwareCursor* cursor;
    // The last tick found nothing to do until the display finishes a frame
    // (or a viewer comes); the frame timer is stopped meanwhile.
    bool waitingForFrame = false;
    // The last tick with the signal read a new frame rather than sending the
    // unchanged picture again.
    bool lastTickHadFrame = false;
    // The last frame read was the display system's notice in place of the
    // desktop's picture; false again whenever the display goes on.
    bool showingNotice = false;
    // The display system makes the display a monitor of the user's desktop
    // (the driver says so), and the user did not ask for it lit regardless:
    // then it is lit only while a viewer shows it, windows opening on a
    // monitor nobody can see otherwise.
    bool extendsDesktop = false;
    bool lightWithoutViewers = false;
    // The switch is on and the display off until a viewer comes.
    bool waitingForViewer = false;
    // From the last viewer's leaving until the display goes off.
    QTimer* viewerGrace;
    // Where the user guide is looked for: the running program's folder.
    std::filesystem::path programDirectory;

    void setDriverState(const QString& state);
    void setSelectedProfile(const QList<int>& rows);
    void setBufferOn(bool on);

    // Main thread, once the window is built.
    void awakeFromNib();
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    void gotoWebsite();
    // The connection manager, whenever its set of viewers changes.
    void connectionChanged(int count);
    // Native or browser viewers came or went: a display that extends the
    // desktop goes on for the first and off a grace period after the last.
    void viewersChanged();
    // The connection manager, for every message a viewer sends.
    void handleTag(int tag, const char* data, int size);
    // The online display of the driver's framebuffer `index`, 0 when none is.
    uint32_t getMyDisplay(int index);
    // Pixels per point of the screen that shows the display, 1.0 when no
    // screen does.
    float screenScale(uint32_t display);

    // One tick of the frame loop, from the repeating timer.
    void fetchImage();
    // Runs the frame loop again if it waits: a frame finished, a viewer
    // came, the pixel memory was mapped.
    void wakeFrameLoop();
    // The preview asks for the last frame it passed over.
    void showLastFrame();
    // The selected profile's mode record, or null when no row is selected.
    const SkervalinFramebufferModeInfo* getCurrentModeInfo() const;
    // The selected row + 1, or 0 when no row is selected.
    int32_t getMode() const;

    // From driverWatch: opens the driver once platformd serves it again and
    // shows the display as it was, on (and streaming) or off.
    void lookForDriver();

    void tableViewSelectionDidChange();
    void SwitchDriver();
    bool shouldEditTableColumn(int column, int row) const;
    void controlTextDidEndEditing(QLineEdit* field);

signals:
    void imgStateChanged();
    void driverStateChanged();
    void ProfileNamesChanged();
    void selectedProfileChanged();
    void bufferOnChanged();
    void activityChanged();

private:
    // Finds and opens the driver, registers the host's modes and reads them
    // back; false when the driver cannot be reached.
    bool openDriver();
    // Opens the driver again after it went away (platformd stopped, and may
    // be back) or was never found, and shows the selected profile on it, the
    // display on or off; false when the driver cannot be reached.
    bool reopenDriver(bool displayOn = true);
    // The framebuffer state query. A connection platformd dropped is closed,
    // so that the next action opens the driver again; the state then reads 0.
    int32_t checkFramebufferState();
    // Lets go of a driver that no longer answers, and watches for its return.
    void closeDriver();
    void watchForDriver(bool displayOn);
    void registerModes();
    void readProfiles();
    // The saved row (or the default one) selected, and the resolution change run.
    void restoreSelection();
    void selectSavedRow();
    // The resolution change on an open connection; false when platformd
    // dropped the connection, which is then closed.
    bool showProfile(const SkervalinFramebufferModeInfo& profile);
    // Its first half: the display off and the profile the driver's only mode.
    bool holdProfile(const SkervalinFramebufferModeInfo& profile);
    void call(DriverCommand& command);
    // The display on in mode 1, its counter and pixel memory mapped.
    void switchOn();
    // A viewer (native or browser) is connected and allowed.
    bool viewerPresent() const;
    bool lightsForViewers() const { return extendsDesktop && !lightWithoutViewers; }
    // The display must stay off, the switch on, until a viewer comes.
    bool holdsForViewer() const;
    void waitForViewer();
    void viewerGraceOver();
    void mapFramebuffer();
    void unmapFramebuffer();
    // The frame loop's parts (UIMainDialogFrameLoop.cpp).
    void waitForFrame();
    void waitForFrameOrResend(double seconds);
    // The skip rule: an unchanged picture still goes to the native viewers.
    bool nativeResends() const;
    // An unchanged picture of `length` bytes goes to the viewers again.
    bool resendsUnchanged(int length) const;
    void signalledFrame(int width, int height, int stride, int length);
    void followNotice(bool shown);
    void resendUnchanged(unsigned char* frame, int width, int height, int stride);
    bool unchangedAndSkipped(unsigned char* frame, int width, int height, int stride, uint32_t checksum, int length);
    void streamAndShow(unsigned char* frame, int width, int height, int stride, bool converted = false);
    void sendFrame(unsigned char* frame, int width, int height, int stride, bool converted = false);
    // The pointer on a picture of that size, as the viewers get it; and
    // whether it moved since the last processed frame.
    CursorPicture pointerShown(int width, int height) const;
    bool pointerMoved(int width, int height) const;
    // A viewer's message after the frame-rate clamp: the moves, clicks,
    // scrolls and keys it asks for, or the version check.
    void dispatchTag(int tag, const char* data, int size);
};

extern UIMainDialog* g_MainDialog;
// When the last left-button-up message was handled, on the media clock; 0.0
// before the first.
extern double timeMouseUp;

// The host's private copy of the last processed frame, and the two stripes of
// the last encoded one.
extern Array<unsigned char> screenBuffer;
extern Array<Array<unsigned char> > ss;

float appVersion();
int appIntVersion();
// The maker's web site as the user defaults hold it, for the web-site action
// and the version-mismatch alert.
QString webSiteAddress();
