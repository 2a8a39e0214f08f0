// What the connection manager reports from the viewers: their messages and
// how many there are. Both arrive on the main thread, through g_MainDialog.
// The connection manager's tests put recording definitions in place of this
// file's, so nothing else may live here that other files use.
#include "UIMainDialog.h"

UIMainDialog* g_MainDialog = nullptr;

void UIMainDialog::handleTag(int tag, const char* data, int size)
{
    (void)tag;
    (void)data;
    (void)size;
}

// The skip rule counts frames from the last change of viewers.
void UIMainDialog::connectionChanged(int count)
{
    (void)count;
    numFramesSent = 0;
}
