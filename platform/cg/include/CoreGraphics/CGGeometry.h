// SPDX-License-Identifier: GPL-3.0-or-later
// Points and rectangles in global display coordinates: the origin at the
// top-left corner of the main display, y growing downwards, in points.
#pragma once

typedef double CGFloat;

struct CGPoint {
    CGFloat x;
    CGFloat y;
};

struct CGSize {
    CGFloat width;
    CGFloat height;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

inline constexpr CGPoint CGPointZero = {0, 0};
inline constexpr CGRect CGRectZero = {{0, 0}, {0, 0}};

inline constexpr CGPoint CGPointMake(CGFloat x, CGFloat y)
{
    return {x, y};
}

inline constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return {{x, y}, {width, height}};
}

// Whether the point lies in the rectangle (left and top edges inside, right
// and bottom outside).
inline constexpr bool CGRectContainsPoint(CGRect rect, CGPoint point)
{
    return point.x >= rect.origin.x && point.y >= rect.origin.y
        && point.x < rect.origin.x + rect.size.width && point.y < rect.origin.y + rect.size.height;
}
