// One key table for X and for Linux input codes: on the X server's usual
// (evdev) keymap, every key's X key code is its Linux code plus 8.
// gtest before Xlib, whose macros (None) break it.
#include <gtest/gtest.h>

#include "XvfbServer.h"
#include "keymap_x11.h"

#include <X11/Xlib.h>
#include <linux/input-event-codes.h>

TEST(Keymap, EveryKeyHasTheLinuxCodeOfItsXKey)
{
    std::string error;
    auto server = XvfbServer::Start(640, 480, 24, error);
    ASSERT_TRUE(server) << error;
    Display* display = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(display);
    int checked = 0;
    for (CGKeyCode code = 0; code < 128; ++code) {
        const KeySym keysym = X11KeysymForKeyCode(code);
        const unsigned evdev = EvdevKeyForKeyCode(code);
        EXPECT_EQ(keysym == NoSymbol, evdev == 0) << "key code " << code;
        const KeyCode x = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
        // Clear has no key on a PC keymap; F13 and up sit where the keymap puts them.
        if (!x || code == 71)
            continue;
        EXPECT_EQ(evdev + 8, x) << "key code " << code << " (" << XKeysymToString(keysym) << ")";
        ++checked;
    }
    EXPECT_GT(checked, 90);
    EXPECT_EQ(EvdevKeyForKeyCode(0), unsigned(KEY_A));
    EXPECT_EQ(EvdevKeyForKeyCode(127), 0u);
    EXPECT_EQ(EvdevKeyForKeyCode(500), 0u);
    XCloseDisplay(display);
}
