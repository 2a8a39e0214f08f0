// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11Damage.h"

X11Damage::X11Damage(X11Connection& x, Window root)
    : x_(x)
{
    int errorBase = 0;
    // Without the extension damage_ stays 0, and clear() then returns before resetting drawn_,
    // which keeps its initial true.
    if (XDamageQueryExtension(x_.display(), &eventBase_, &errorBase))
        damage_ = XDamageCreate(x_.display(), root, XDamageReportNonEmpty);
}

X11Damage::~X11Damage()
{
    if (damage_ && !x_.lost()) {
        XDamageDestroy(x_.display(), damage_);
        x_.sync();
    }
}

bool X11Damage::take(const XEvent& event)
{
    if (!damage_ || event.type != eventBase_ + XDamageNotify)
        return false;
    drawn_ = true;
    return true;
}

void X11Damage::clear()
{
    if (!damage_)
        return;
    // Emptying the whole damage rearms the report: XDamageReportNonEmpty sends nothing more while
    // some damage remains.
    XDamageSubtract(x_.display(), damage_, None, None);
    drawn_ = false;
}
