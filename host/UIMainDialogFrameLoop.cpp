// SPDX-License-Identifier: GPL-3.0-or-later
// The frame loop: one tick reads the virtual display's picture, drops it when
// unchanged, streams it to every viewer and shows it in the preview. With the
// display's frame-ready signal the loop runs only when a frame finished (or
// an unchanged picture is still owed to the viewers) and sleeps otherwise.
#include "UIMainDialog.h"

#include <libdeflate.h>

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "BrowserFrames.h"
#include "FrameSignal.h"
#include "HardwareCursor.h"
#include "MTMessageTags.h"
#include "MyOpenGLView.h"
#include "RemoteViewers.h"
#include "SkervalinFrameBuffer.h"
#include "VideoCoder.h"

Array<unsigned char> screenBuffer;
Array<Array<unsigned char> > ss;

namespace {

// While pictures keep changing, nearly every tick copies its frame after the
// change test: the copy is then made during the test, into `incoming`, which
// becomes screenBuffer if the picture did change. One pass over the
// framebuffer instead of two; an unchanged picture never reaches screenBuffer.
Array<unsigned char> incoming;
bool copyWhileChecksumming = false;

// With the frame signal, a period counts from when the last frame was due,
// not from when the sleep ended: counted from the sleep's end, every
// overshoot and every early frame put the loop further behind the display's
// drawing, until it lagged by anything up to a whole period. A frame up to
// kEarly of a period early is read at once (an unchanged picture sent again
// is never early). While the display draws one frame a period, no more than
// the viewer asks for, the due time also gains kCatchUp of a period a frame,
// so that a lag a late frame left wears off within a second; a display
// drawing faster is held to the viewer's rate.
constexpr double kEarly = 1.0 / 4;
constexpr double kCatchUp = 1.0 / 64;

uint32_t Checksum(const uint8_t* frame, size_t length)
{
    return uint32_t(libdeflate_adler32(0, frame, length));
}

// Each piece is checksummed from the copy while it is still in the cache.
uint32_t CopyWithChecksum(uint8_t* dst, const uint8_t* src, size_t length)
{
    constexpr size_t kPiece = 64 * 1024;
    uint32_t checksum = 0;
    for (size_t at = 0; at < length; at += kPiece) {
        const size_t n = std::min(kPiece, length - at);
        std::memcpy(dst + at, src + at, n);
        checksum = uint32_t(libdeflate_adler32(checksum, dst + at, n));
    }
    return checksum;
}

void SwapBlocks(Array<unsigned char>& a, Array<unsigned char>& b)
{
    std::swap(a.data, b.data);
    std::swap(a.capacity, b.capacity);
    std::swap(a.length, b.length);
}

} // namespace

const SkervalinFramebufferModeInfo* UIMainDialog::getCurrentModeInfo() const
{
    if (selectedProfile.isEmpty()) return nullptr;
    size_t row = size_t(selectedProfile.first());
    return row < Profiles.size() ? &Profiles[row] : nullptr;
}

int32_t UIMainDialog::getMode() const
{
    return selectedProfile.isEmpty() ? 0 : selectedProfile.first() + 1;
}

void UIMainDialog::wakeFrameLoop()
{
    waitingForFrame = false;
    resendTimer->stop();
    if (frameTimer && !frameTimer->isActive()) frameTimer->start();
}

// Until a frame finishes or a viewer comes, nothing the loop could do would
// change what anyone sees.
void UIMainDialog::waitForFrame()
{
    waitingForFrame = true;
    if (frameTimer) frameTimer->stop();
}

// The picture is owed again in `seconds`: a frame that finishes before then
// is read at once, rather than after a sleep it would have waited through.
void UIMainDialog::waitForFrameOrResend(double seconds)
{
    waitForFrame();
    resendTimer->start(int(std::ceil(seconds * 1000)));
}

// The skip rule: an unchanged picture still goes to the native viewers
// until the group distance and the frame count let it be dropped.
bool UIMainDialog::nativeResends() const
{
    if (mte.getGopDis() > 0.75f && numFramesSent > 100) return false;
    return viewers->numRemotes() != 0;
}

bool UIMainDialog::resendsUnchanged(int length) const
{
    if (adlerLength != length) return false;
    // A browser that joins a still screen is owed its first picture.
    if (browserFrames && browserFrames->wantsStillFrame()) return true;
    return nativeResends();
}

void UIMainDialog::fetchImage()
{
    waitingForFrame = false;
    const int32_t state = checkFramebufferState();
    const bool signalled = frames->available();
    if (state <= 0 || !driverbuf) {
        // Without the signal only polling notices the display coming back.
        if (signalled) waitForFrame();
        else clock.sleep(2000);
        return;
    }

    const SkervalinFramebufferModeInfo* mode = getCurrentModeInfo();
    if (!mode) return;
    uint64_t stride64 = uint64_t(mode->width) * 4 + 32;
    uint64_t length64 = uint64_t(mode->height) * stride64;
    // A mode larger than the driver's pixel memory is never read.
    if (length64 > driverbufLength) return;
    int width = int(mode->width);
    int height = int(mode->height);
    int stride = int(stride64);
    int length = int(length64);

    // The work of this tick counts towards the next one's period.
    double period = double(1.0f / fps);
    double elapsed = clock.now() - t;

    // With the signal, a tick without a new frame only sends the unchanged
    // picture again while the skip rule keeps it, and otherwise waits. The
    // picture is owed a period after the last one went, or two after a new
    // frame: a frame of a display that is only late then goes when it comes,
    // not a period later behind a picture that showed nothing new.
    if (signalled && !frames->hasNewFrame() && !pointerMoved(width, height)) {
        if (!resendsUnchanged(length)) {
            waitForFrame();
            return;
        }
        const double owed = lastTickHadFrame ? 2 * period : period;
        if (owed > elapsed) {
            waitForFrameOrResend(owed - elapsed);
            return;
        }
    }
    if (period > elapsed) clock.sleep(uint32_t((period - elapsed) * 1000 * 1000));

    if (signalled) {
        const uint64_t newFrames = frames->newFrames();
        const double catchUp = newFrames == 1 ? kCatchUp : 0;
        const double early = newFrames > 0 ? kEarly : 0;
        t = std::max(t + period * (1 - catchUp), clock.now() - period * early);
        signalledFrame(width, height, stride, length);
        return;
    }
    t = clock.now();

    const bool copied = copyWhileChecksumming;
    uint32_t checksum;
    if (copied) {
        incoming.clear();
        incoming.resize(length);
        checksum = CopyWithChecksum(incoming.data, driverbuf, size_t(length));
        incoming.length = length;
    } else {
        checksum = Checksum(driverbuf, size_t(length));
    }
    copyWhileChecksumming = false;
    if (unchangedAndSkipped(screenBuffer.data, width, height, stride, checksum, length)) return;
    copyWhileChecksumming = true;

    if (copied) {
        SwapBlocks(screenBuffer, incoming);
    } else {
        screenBuffer.clear();
        screenBuffer.resize(length);
        std::memcpy(screenBuffer.data, driverbuf, size_t(length));
        screenBuffer.length = length;
    }
    streamAndShow(screenBuffer.data, width, height, stride);
}

// With the signal the pixel memory itself is the frame: the display leaves
// it alone until its next frame, whose signal then follows, so a frame that
// was read while the next one was being drawn is replaced a period later,
// as one read while copying would be. With viewers the frame is read once:
// the stripes' conversion checksums the rows it converts, on both threads,
// and the change test then decides whether the converted stripes are
// encoded.
void UIMainDialog::signalledFrame(int width, int height, int stride, int length)
{
    // A frame that finished during the wait is the one to send; a pointer
    // that moved makes the frame as it stands a new picture.
    lastTickHadFrame = frames->hasNewFrame() || pointerMoved(width, height);
    if (!lastTickHadFrame) {
        resendUnchanged(driverbuf, width, height, stride);
        return;
    }
    frames->take();
    followNotice(frames->notice());
    const bool converted = viewers->numRemotes() != 0;
    const uint32_t checksum =
        converted ? mte.Convert(driverbuf, stride, width, height) : Checksum(driverbuf, size_t(length));
    if (unchangedAndSkipped(driverbuf, width, height, stride, checksum, length)) return;
    streamAndShow(driverbuf, width, height, stride, converted);
}

// No new frame, and someone is owed the picture as it stands.
void UIMainDialog::resendUnchanged(unsigned char* frame, int width, int height, int stride)
{
    if (browserFrames) browserFrames->stillFrame(frame, width, height, stride, pointerShown(width, height));
    if (nativeResends()) sendFrame(frame, width, height, stride);
}

// The change test: false when the frame is to be processed, with its
// checksum then kept. `frame` is the picture as it stands, for a browser that
// joins while the screen stands still.
bool UIMainDialog::unchangedAndSkipped(unsigned char* frame, int width, int height, int stride, uint32_t checksum,
                                       int length)
{
    // Checksums of frames of different sizes say nothing about each other.
    const CursorPicture pointer = pointerShown(width, height);
    if (checksum == adler && length == adlerLength && pointer == drawnPointer) {
        if (browserFrames) browserFrames->stillFrame(frame, width, height, stride, pointer);
        if (!nativeResends()) return true;
    }
    adler = checksum;
    adlerLength = length;
    drawnPointer = pointer;
    return false;
}

void UIMainDialog::streamAndShow(unsigned char* frame, int width, int height, int stride, bool converted)
{
    if (viewers->numRemotes() == 0) {
        if (browserFrames) browserFrames->frame(frame, width, height, stride, pointerShown(width, height));
        if (glView && glView->wantsFrame()) glView->drawImage(frame, width, height, stride);
        fps = 60.0f;
        return;
    }
    sendFrame(frame, width, height, stride, converted);
    // The viewers first: the preview is for the person at this screen.
    if (browserFrames) browserFrames->frame(frame, width, height, stride, pointerShown(width, height));
    if (glView && glView->wantsFrame()) glView->drawImage(frame, width, height, stride);
}

// The pointer counts only for the viewers: the preview never shows it.
CursorPicture UIMainDialog::pointerShown(int width, int height) const
{
    if (viewers->numRemotes() == 0 && !(browserFrames && browserFrames->watched())) return {};
    return cursor->picture(width, height);
}

bool UIMainDialog::pointerMoved(int width, int height) const
{
    return pointerShown(width, height) != drawnPointer;
}

// The preview passed over frames while it could not show them; it gets the
// last one now.
void UIMainDialog::showLastFrame()
{
    const SkervalinFramebufferModeInfo* mode = getCurrentModeInfo();
    if (!glView || !mode || !driverbuf) return;
    const uint64_t stride = uint64_t(mode->width) * 4 + 32;
    const uint64_t length = uint64_t(mode->height) * stride;
    if (length > driverbufLength || int64_t(length) != adlerLength) return;
    unsigned char* frame = frames->available() ? driverbuf : screenBuffer.data;
    if (!frame || (!frames->available() && uint64_t(screenBuffer.length) != length)) return;
    glView->drawImage(frame, int(mode->width), int(mode->height), int(stride));
}

// One picture to every viewer: the header, then both stripes. `converted`:
// the encoder already holds this frame's stripes, from mte.Convert.
void UIMainDialog::sendFrame(unsigned char* frame, int width, int height, int stride, bool converted)
{
    int keyFrame = 0;
    // A viewer that joined starts at a key frame, brought forward for it.
    if (viewers->viewerWaitsToJoin()) mte.StartGroups();
    EncodeWithCursor(mte, pointerShown(width, height), frame, stride, width, height, converted, ss, keyFrame);
    Array<unsigned char>& top = ss.data[0];
    Array<unsigned char>& bottom = ss.data[1];
    // Formatted on the stack: QString::asprintf allocates for every piece.
    char header[64];
    int headerLength = std::snprintf(header, sizeof header, "%d,%d,%d,%d,%d", width, height,
                                     keyFrame, int(fps), top.length);
    viewers->sendString(QString::fromLatin1(header, headerLength), TagStream);
    // The viewer splits the payload at the header's last number.
    top.append(bottom.data, bottom.length);
    viewers->sendData(QByteArray(reinterpret_cast<const char*>(top.data), top.length), TagSample);
    ++numFramesSent;
}
