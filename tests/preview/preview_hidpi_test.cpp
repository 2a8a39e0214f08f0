// SPDX-License-Identifier: GPL-3.0-or-later
#include "preview_fixture.h"

namespace {

using PreviewFitHiDpi = PreviewParamTest<FitCase>;

// View sizes in points; the picture's place in backing pixels, twice as many.
TEST_P(PreviewFitHiDpi, FitsInBackingPixels)
{
    const FitCase& c = GetParam();
    PreviewWindow window(c.viewWidth, c.viewHeight);
    ASSERT_EQ(window.view->devicePixelRatio(), 2.0);
    expectFitted(window, c, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Views, PreviewFitHiDpi, testing::Values(
    FitCase{"FillsTheView", 200, 100, 400, 200, 0, 0, 400, 200},
    FitCase{"WideViewBarsLeftAndRight", 200, 50, 200, 100, 100, 0, 200, 100},
    FitCase{"TallViewBarsAboveAndBelow", 200, 200, 400, 200, 0, 100, 400, 200}),
    [](const testing::TestParamInfo<FitCase>& info) { return info.param.label; });

} // namespace
