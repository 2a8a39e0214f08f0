// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplayLayout.h"

#include <algorithm>
#include <limits>

// Keeps the virtual displays in a list sorted by framebuffer and derives global positions from it.
// place() and remove() edit that list, then arrange() rebuilds the placements from scratch, so
// positions are never patched in place. The lookups and clamp() read only the rebuilt placements.
DisplayLayout::DisplayLayout()
{
    arrange();
}

void DisplayLayout::place(int framebuffer, int width, int height, uint32_t modelNumber)
{
    // Placing a framebuffer again replaces its entry, which is how a size change arrives.
    remove(framebuffer);
    virtual_.push_back({framebuffer, width, height, modelNumber});
    std::sort(virtual_.begin(), virtual_.end(), [](const Entry& a, const Entry& b) { return a.framebuffer < b.framebuffer; });
    arrange();
}

void DisplayLayout::remove(int framebuffer)
{
    std::erase_if(virtual_, [framebuffer](const Entry& e) { return e.framebuffer == framebuffer; });
    arrange();
}

void DisplayLayout::arrange()
{
    // Pointers handed out by the find functions and displayAt() do not survive this rebuild.
    displays_.clear();
    displays_.push_back({kMainDisplayID, kMainDisplayModelNumber,
                         CGRectMake(0, 0, kMainDisplayWidth, kMainDisplayHeight), -1});
    double x = kMainDisplayWidth;
    for (const Entry& e : virtual_) {
        // Ids follow the framebuffer, positions follow what is present: framebuffers 0 (1280 wide)
        // and 2 get ids 2 and 4, at x 1920 and 3200.
        displays_.push_back({kVirtualDisplayFirstID + static_cast<CGDirectDisplayID>(e.framebuffer), e.modelNumber,
                             CGRectMake(x, 0, e.width, e.height), e.framebuffer});
        x += e.width;
    }
}

const DisplayPlacement* DisplayLayout::find(CGDirectDisplayID id) const
{
    for (const DisplayPlacement& d : displays_)
        if (d.id == id)
            return &d;
    return nullptr;
}

const DisplayPlacement* DisplayLayout::findFramebuffer(int framebuffer) const
{
    // The main display also carries -1, so a negative argument must not match it.
    for (const DisplayPlacement& d : displays_)
        if (d.framebuffer == framebuffer && framebuffer >= 0)
            return &d;
    return nullptr;
}

const DisplayPlacement* DisplayLayout::displayAt(CGPoint point) const
{
    for (const DisplayPlacement& d : displays_)
        if (CGRectContainsPoint(d.bounds, point))
            return &d;
    return nullptr;
}

CGPoint DisplayLayout::clamp(CGPoint point) const
{
    if (displayAt(point))
        return point;
    CGPoint best = point;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const DisplayPlacement& d : displays_) {
        const CGRect& b = d.bounds;
        // The far edges lie outside a rectangle, hence the - 1. With an 800 high display at x
        // 1920, (2000, 900) goes to (1919, 900): 81 away, against 101 to (2000, 799).
        const CGPoint inside{std::clamp(point.x, b.origin.x, b.origin.x + b.size.width - 1),
                             std::clamp(point.y, b.origin.y, b.origin.y + b.size.height - 1)};
        const double dx = inside.x - point.x;
        const double dy = inside.y - point.y;
        if (dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = inside;
        }
    }
    return best;
}
