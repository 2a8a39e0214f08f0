// SPDX-License-Identifier: GPL-3.0-or-later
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
        // Clear has no key on a PC keymap.
        if (keysym == NoSymbol || code == 71 || !XKeysymToKeycode(display, keysym))
            continue;
        // Some symbols sit on two keys (the keypad's decimal point): the key
        // at our code must carry the symbol, at some level.
        int perKey = 0;
        const KeyCode x = static_cast<KeyCode>(evdev + 8);
        KeySym* syms = XGetKeyboardMapping(display, x, 1, &perKey);
        bool carries = false;
        for (int i = 0; i < perKey; ++i)
            carries = carries || syms[i] == keysym;
        XFree(syms);
        EXPECT_TRUE(carries) << "key code " << code << " (" << XKeysymToString(keysym) << ") is not X key " << int(x);
        ++checked;
    }
    EXPECT_GT(checked, 90);
    EXPECT_EQ(EvdevKeyForKeyCode(0), unsigned(KEY_A));
    EXPECT_EQ(EvdevKeyForKeyCode(127), 0u);
    EXPECT_EQ(EvdevKeyForKeyCode(500), 0u);
    XCloseDisplay(display);
}
