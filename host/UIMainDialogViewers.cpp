// SPDX-License-Identifier: GPL-3.0-or-later
// What the connection manager reports from the viewers: their messages and
// how many there are. Both arrive on the main thread, through g_MainDialog.
// The connection manager's tests put recording definitions in place of this
// file's, so nothing else may live here that other files use; what the
// messages ask for is done in UIMainDialogInput.cpp.
#include "UIMainDialog.h"

#include "MTMessageTags.h"

UIMainDialog* g_MainDialog = nullptr;

namespace {

constexpr float kFpsStep = 1.0f;
constexpr float kMinFps = 5.0f;
constexpr float kMaxFps = 60.0f;

} // namespace

// Every message steps or at least clamps the frame rate, whatever its tag.
void UIMainDialog::handleTag(int tag, const char* data, int size)
{
    if (tag == TagFpsDown)
        fps += -kFpsStep;
    else if (tag == TagFpsUp)
        fps += kFpsStep;
    if (fps < kMinFps)
        fps = kMinFps;
    if (fps > kMaxFps)
        fps = kMaxFps;
    dispatchTag(tag, data, size);
}

// The skip rule counts frames from the last change of viewers; the display
// may go on or off with them.
void UIMainDialog::connectionChanged(int count)
{
    (void)count;
    numFramesSent = 0;
    // A new viewer is owed the picture even when nothing changes.
    wakeFrameLoop();
    viewersChanged();
}
