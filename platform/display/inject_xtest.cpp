// SPDX-License-Identifier: GPL-3.0-or-later
// Posted events into an X display through XTest, on a connection of our own
// (the mirror's connection belongs to its display thread). Every delivery
// waits for the server, so an event posted is an event the server has taken.
#include "EventInjector.h"
#include "X11Connection.h"
#include "MouseButtons.h"
#include "keymap_x11.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

// A continuous scroll reports pixels; X knows only wheel clicks.
constexpr double kPixelsPerWheelClick = 10;

enum XButton : unsigned {
    kButtonLeft = 1,
    kButtonMiddle = 2,
    kButtonRight = 3,
    kWheelUp = 4,
    kWheelDown = 5,
    kWheelLeft = 6,
    kWheelRight = 7,
};

// The X button of a mouse event, 0 for none.
unsigned ButtonOf(const PostedEvent& event)
{
    // Platform buttons 2, 3, 4, ... are X's middle, then 8, 9, ...
    const int64_t number = PostedButtonNumber(event);
    switch (number) {
    case kCGMouseButtonLeft: return kButtonLeft;
    case kCGMouseButtonRight: return kButtonRight;
    case kCGMouseButtonCenter: return kButtonMiddle;
    default: return number > kCGMouseButtonCenter && number < 32 ? static_cast<unsigned>(number + 5) : 0;
    }
}

struct ModifierKey {
    CGEventFlags flag;
    KeySym keysym;
};
constexpr ModifierKey kModifiers[] = {
    {kCGEventFlagMaskShift, XK_Shift_L},
    {kCGEventFlagMaskControl, XK_Control_L},
    {kCGEventFlagMaskAlternate, XK_Alt_L},
    {kCGEventFlagMaskCommand, XK_Super_L},
};

class XTestInjector final : public EventInjector {
public:
    XTestInjector(std::unique_ptr<X11Connection> x, DisplayLog log) : x_(std::move(x)), log_(std::move(log)) {}

    ~XTestInjector() override
    {
        // Nothing stays pressed in the X server after we go, and the keys
        // lent to characters carry nothing again.
        if (x_->lost())
            return;
        for (KeyCode key : heldKeys_)
            XTestFakeKeyEvent(x_->display(), key, False, CurrentTime);
        for (unsigned button : heldButtons_)
            XTestFakeButtonEvent(x_->display(), button, False, CurrentTime);
        KeySym none = NoSymbol;
        for (const Lent& lent : lent_)
            XChangeKeyboardMapping(x_->display(), lent.key, 1, &none, 1);
        x_->sync();
    }

    void deliver(const PostedEvent& event, std::optional<CGPoint> pointer) override
    {
        std::lock_guard lock(mutex_);
        if (x_->lost()) {
            report("lost the connection to X display \"" + x_->name() + "\"; events go nowhere");
            return;
        }
        if (IsMouseEventType(event.type))
            mouse(event, pointer);
        else if (event.type == kCGEventScrollWheel)
            scroll(event, pointer);
        else if (event.type == kCGEventKeyDown || event.type == kCGEventKeyUp)
            key(event);
        else
            return;
        if (const int code = x_->sync())
            report("X display \"" + x_->name() + "\" refused an event: " + x_->errorText(code));
    }

private:
    void mouse(const PostedEvent& event, std::optional<CGPoint> pointer)
    {
        Display* display = x_->display();
        if (pointer)
            XTestFakeMotionEvent(display, DefaultScreen(display), static_cast<int>(std::floor(pointer->x)),
                                 static_cast<int>(std::floor(pointer->y)), CurrentTime);
        const unsigned button = ButtonOf(event);
        if (!button)
            return;
        if (IsButtonDown(event.type)) {
            // A press off the mirrored screen belongs to another display.
            if (pointer && heldButtons_.insert(button).second)
                XTestFakeButtonEvent(display, button, True, CurrentTime);
        } else if (heldButtons_.erase(button)) {
            // A release goes wherever the pointer is, or the button would stick.
            XTestFakeButtonEvent(display, button, False, CurrentTime);
        }
    }

    void scroll(const PostedEvent& event, std::optional<CGPoint> pointer)
    {
        if (!pointer)
            return;
        const bool pixels = event.field(kCGScrollWheelEventIsContinuous) != 0;
        // Axis 1 is vertical, positive up; axis 2 horizontal, positive left.
        wheel(rest_[0], event.field(kCGScrollWheelEventDeltaAxis1), pixels, kWheelUp, kWheelDown);
        wheel(rest_[1], event.field(kCGScrollWheelEventDeltaAxis2), pixels, kWheelLeft, kWheelRight);
    }

    void wheel(double& rest, int64_t delta, bool pixels, unsigned positive, unsigned negative)
    {
        // Counted in pixels, which add up exactly: in tenths of a click, ten
        // one-pixel scrolls would come to just under one and never click.
        const double amount = static_cast<double>(delta) * (pixels ? 1 : kPixelsPerWheelClick);
        if ((amount > 0 && rest < 0) || (amount < 0 && rest > 0))
            rest = 0;  // a turn of direction forgets what was left over
        rest += amount;
        const double whole = std::trunc(rest / kPixelsPerWheelClick);
        rest = std::fmod(rest, kPixelsPerWheelClick);
        const unsigned button = whole > 0 ? positive : negative;
        // A wild delta must not flood the server.
        const int count = static_cast<int>(std::min(std::fabs(whole), 100.0));
        for (int i = 0; i < count; ++i) {
            XTestFakeButtonEvent(x_->display(), button, True, CurrentTime);
            XTestFakeButtonEvent(x_->display(), button, False, CurrentTime);
        }
    }

    void key(const PostedEvent& event)
    {
        if (event.unicodeLength) {
            // The whole text on the key-down; its key-up has nothing left to release.
            if (event.type == kCGEventKeyDown)
                for (KeySym keysym : X11KeysymsOfText(event))
                    typeCharacter(keysym);
            return;
        }
        const int64_t code = event.field(kCGKeyboardEventKeycode);
        const KeySym keysym = X11KeysymForKeyCode(static_cast<CGKeyCode>(code));
        if (keysym == NoSymbol) {
            if (unknownCodes_.insert(code).second)
                log_("events: key code " + std::to_string(code) + " has no X key");
            return;
        }
        const KeyCode key = keycodeFor(keysym);
        if (!key)
            return;
        Display* display = x_->display();
        if (event.type == kCGEventKeyUp) {
            heldKeys_.erase(key);
            XTestFakeKeyEvent(display, key, False, CurrentTime);
            return;
        }
        // The event's flags hold for this key alone; modifier keys pressed
        // as keys of their own stay down until their key-up.
        std::vector<KeyCode> pressed;
        for (const ModifierKey& modifier : kModifiers) {
            const KeyCode modifierKey = (event.flags & modifier.flag) ? keycodeFor(modifier.keysym) : 0;
            if (modifierKey && !heldKeys_.count(modifierKey) && modifierKey != key) {
                XTestFakeKeyEvent(display, modifierKey, True, CurrentTime);
                pressed.push_back(modifierKey);
            }
        }
        // A second press without a release is the key repeating.
        heldKeys_.insert(key);
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
    }

    // A character by its symbol: on the key of the keymap that has it
    // unshifted or shifted, else on a spare key lent to it.
    void typeCharacter(KeySym keysym)
    {
        const std::optional<CharacterKey> found = characterKey(keysym);
        if (!found)
            return;
        Display* display = x_->display();
        const KeyCode shift = found->shifted ? keycodeFor(XK_Shift_L) : 0;
        const bool pressShift = shift && !heldKeys_.count(shift);
        if (pressShift)
            XTestFakeKeyEvent(display, shift, True, CurrentTime);
        XTestFakeKeyEvent(display, found->key, True, CurrentTime);
        XTestFakeKeyEvent(display, found->key, False, CurrentTime);
        if (pressShift)
            XTestFakeKeyEvent(display, shift, False, CurrentTime);
    }

    struct CharacterKey {
        KeyCode key;
        bool shifted;
    };

    std::optional<CharacterKey> characterKey(KeySym keysym)
    {
        Display* display = x_->display();
        if (auto lent = std::find_if(lent_.begin(), lent_.end(), [&](const Lent& l) { return l.keysym == keysym; });
            lent != lent_.end())
            return CharacterKey{lent->key, false};
        if (const KeyCode key = XKeysymToKeycode(display, keysym)) {
            int perCode = 0;
            KeySym* row = XGetKeyboardMapping(display, key, 1, &perCode);
            const bool plain = row && perCode > 0 && row[0] == keysym;
            const bool shifted = row && perCode > 1 && row[1] == keysym;
            if (row)
                XFree(row);
            if (plain || shifted)
                return CharacterKey{key, !plain};
        }
        return lendKey(keysym);
    }

    // A spare key for the character; once none is left, the one lent the
    // longest ago. Each character keeps its key while it can, so a client
    // still reading an earlier press never finds that key changed under it.
    std::optional<CharacterKey> lendKey(KeySym keysym)
    {
        KeyCode key = bindSpareKeycode(keysym);
        if (!key && !lent_.empty()) {
            key = lent_.front().key;
            lent_.erase(lent_.begin());
            if (!mapKey(key, keysym))
                key = 0;
        }
        if (!key) {
            if (!saidNoSpareKey_)
                log_("events: X display \"" + x_->name() + "\" has no spare key for a character of typed text");
            saidNoSpareKey_ = true;
            return std::nullopt;
        }
        lent_.push_back({keysym, key});
        return CharacterKey{key, false};
    }

    // The server's key for the symbol. A symbol its keymap lacks (F13 to
    // F15 on a PC keymap) is bound to a key code that carries nothing, as
    // XTest clients do; 0 when there is none left, said once per symbol.
    KeyCode keycodeFor(KeySym keysym)
    {
        if (auto found = keycodes_.find(keysym); found != keycodes_.end())
            return found->second;
        KeyCode key = XKeysymToKeycode(x_->display(), keysym);
        if (!key)
            key = bindSpareKeycode(keysym);
        keycodes_[keysym] = key;
        if (!key) {
            const char* name = XKeysymToString(keysym);
            log_("events: X display \"" + x_->name() + "\" has no key for " + (name ? name : "a key symbol"));
        }
        return key;
    }

    KeyCode bindSpareKeycode(KeySym keysym)
    {
        Display* display = x_->display();
        int first = 0, last = 0, perCode = 0;
        XDisplayKeycodes(display, &first, &last);
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perCode);
        if (!map)
            return 0;
        KeyCode spare = 0;
        for (int code = last; code >= first && !spare; --code) {
            const KeySym* row = map + static_cast<size_t>(code - first) * perCode;
            if (std::all_of(row, row + perCode, [](KeySym k) { return k == NoSymbol; }))
                spare = static_cast<KeyCode>(code);
        }
        XFree(map);
        return spare && mapKey(spare, keysym) ? spare : 0;
    }

    // The symbol on both levels of the key: a lone capital would be read as
    // a letter's lower and upper case, and type in lower case unshifted.
    bool mapKey(KeyCode key, KeySym keysym)
    {
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(x_->display(), key, 2, both, 1);
        return x_->sync() == 0;
    }

    void report(const std::string& problem)
    {
        if (problem != lastProblem_)
            log_("events: " + problem);
        lastProblem_ = problem;
    }

    std::unique_ptr<X11Connection> x_;
    DisplayLog log_;
    std::mutex mutex_;
    std::set<unsigned> heldButtons_;
    std::set<KeyCode> heldKeys_;
    std::map<KeySym, KeyCode> keycodes_;
    std::set<int64_t> unknownCodes_;
    // Spare keys lent to characters of typed text, the longest lent first.
    struct Lent {
        KeySym keysym;
        KeyCode key;
    };
    std::vector<Lent> lent_;
    bool saidNoSpareKey_ = false;
    // Pixels of each axis short of a wheel click.
    double rest_[2] = {0, 0};
    std::string lastProblem_;
};

} // namespace

std::unique_ptr<EventInjector> OpenXTestInjector(const std::string& name, DisplayLog log, std::string& error)
{
    std::unique_ptr<X11Connection> x = X11Connection::Open(name, error);
    if (!x)
        return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x->display(), &eventBase, &errorBase, &major, &minor)) {
        error = "X display \"" + name + "\" has no XTEST extension";
        return nullptr;
    }
    return std::make_unique<XTestInjector>(std::move(x), std::move(log));
}
