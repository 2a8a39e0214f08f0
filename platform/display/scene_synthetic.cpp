// SPDX-License-Identifier: GPL-3.0-or-later
// The synthetic desktop and the fixed scenes built on it (static, region);
// the motion scene lives in scene_synthetic_motion.cpp.
#include "scene_synthetic.h"

#include "FrameStamp.h"
#include "SceneBackends.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Paints a make-believe desktop whose content follows from the scene kind, the size and the frame
// number, with no system clock or random source read. The layout turns a size into rectangles;
// wallpaper, panel and windows are drawn once per size into a background buffer that the scene
// keeps. A fresh target gets the whole background, a later one just the clock, the player's
// picture and the frame stamp. Those later frames therefore rely on the target still holding the
// previous picture.
constexpr int kPanelHeight = 32;
constexpr int kTitleHeight = 24;
constexpr int kClockScale = 3;
constexpr int kVideoWidth = 256;
constexpr int kVideoHeight = 144;

constexpr uint32_t kWhite = SceneRgb(255, 255, 255);

// Fixed pseudo-random words, so every run draws the same desktop.
class Words {
public:
    explicit Words(uint32_t seed) : state_(seed) {}
    // Returns 0 to bound - 1, so bound must be above zero. The upper half of the state is used
    // because the low bits of such a generator repeat in short cycles. Each call moves the state
    // on, so adding or removing one changes everything drawn after it.
    int next(int bound)
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<int>((state_ >> 16) % static_cast<uint32_t>(bound));
    }
    std::string word()
    {
        // next(8) gives 0 to 7, so a word has 2 to 9 letters.
        std::string text(2 + next(8), 'A');
        for (char& c : text)
            c = static_cast<char>('A' + next(26));
        return text;
    }

private:
    uint32_t state_;
};

// The part of a window inside its one-pixel border and below the title bar. The body fill, the
// text and the player's video rectangle share this sum, so they stay aligned: a 258 by 170 player
// leaves exactly 256 by 144.
SceneRect Content(SceneRect window)
{
    return {window.x + 1, window.y + 1 + kTitleHeight, window.width - 2, window.height - 2 - kTitleHeight};
}

void DrawWindow(const SceneCanvas& canvas, SceneRect window, std::string_view title, uint32_t accent, uint32_t body)
{
    // The shadow goes first, so the window covers all of it but a strip of 8 pixels at the right
    // and bottom.
    ShadeRect(canvas, {window.x + 8, window.y + 8, window.width, window.height}, 100);
    // Fills the whole window; the title bar and body on top are inset by one pixel, which leaves
    // this colour as the border.
    FillRect(canvas, window, SceneRgb(64, 66, 72));
    FillVerticalGradient(canvas, {window.x + 1, window.y + 1, window.width - 2, kTitleHeight},
                         SceneMix(accent, kWhite, 70), accent);
    DrawText(canvas, window.x + 10, window.y + 6, title, 2, kWhite);
    for (int i = 0; i < 3; ++i)
        FillRect(canvas, {window.x + window.width - 22 - 18 * i, window.y + 8, 10, 10}, SceneMix(accent, kWhite, 150));
    FillRect(canvas, Content(window), body);
}

void DrawLines(const SceneCanvas& canvas, SceneRect area, Words& words, int lineHeight, uint32_t ink)
{
    for (int y = area.y + 8; y + kGlyphHeight <= area.y + area.height - 4; y += lineHeight) {
        int x = area.x + 8;
        if (words.next(6) == 0)
            continue;  // a blank line between paragraphs
        for (;;) {
            // A word that does not fit is dropped, not carried to the next line, yet it has
            // already moved the sequence on. The width of one window thus changes the text of the
            // next.
            const std::string word = words.word();
            const int width = TextWidth(word, 1);
            if (x + width > area.x + area.width - 8)
                break;
            DrawText(canvas, x, y, word, 1, ink);
            x += width + kGlyphAdvance;
        }
    }
}

void DrawChart(const SceneCanvas& canvas, SceneRect area, Words& words)
{
    constexpr int kBars = 12;
    const int gap = 6;
    // Eleven gaps of 6 and two margins of 8 take 82 pixels: an area 631 wide leaves 549, or 45 per
    // bar. Below 94 pixels the division gives no width and the chart stays empty.
    const int barWidth = (area.width - 16 - gap * (kBars - 1)) / kBars;
    if (barWidth <= 0)
        return;
    const int base = area.y + area.height - 10;
    for (int i = 0; i < kBars; ++i) {
        // Bars take 20 to 99 percent of the area's height less 30: 10 pixels below the base line
        // and 20 of headroom.
        const int height = (area.height - 30) * (20 + words.next(80)) / 100;
        const uint32_t colour = SceneMix(SceneRgb(40, 120, 220), SceneRgb(240, 140, 40), i * 256 / kBars);
        FillVerticalGradient(canvas, {area.x + 8 + i * (barWidth + gap), base - height, barWidth, height},
                             SceneMix(colour, kWhite, 60), colour);
    }
    FillRect(canvas, {area.x + 8, base, area.width - 16, 1}, SceneRgb(90, 90, 90));
}

// The player's picture: a scrolling colour field with a ball crossing it.
void DrawVideo(const SceneCanvas& canvas, SceneRect rect, uint64_t frame)
{
    // Pixels are written straight into the rows, so the loops must stay inside the canvas. The
    // pattern is still computed from the unclipped corner, so a cut-off player shows the right
    // part of its picture.
    const SceneRect clip = rect.clipped(canvas.width, canvas.height);
    // The wrap does not show: the shift would be 768 at frame 256, a multiple of the 256-step
    // colour cycle, just like 0.
    const int shift = static_cast<int>(frame % 256) * 3;
    // The centre runs from -30 to 285 in steps of 5. With a radius of 18 the ball is wholly
    // outside the 256-pixel picture at both ends, so its jump back is not seen.
    const int ballX = static_cast<int>(frame * 5 % (kVideoWidth + 60)) - 30;
    const int ballY = kVideoHeight / 2 + static_cast<int>(std::lround(40 * std::sin(frame * 0.1)));
    for (int y = clip.y; y < clip.y + clip.height; ++y) {
        uint32_t* p = canvas.row(y);
        const int v = y - rect.y;
        for (int x = clip.x; x < clip.x + clip.width; ++x) {
            const int u = x - rect.x;
            const int dx = u - ballX;
            const int dy = v - ballY;
            if (dx * dx + dy * dy < 18 * 18) {
                p[x] = SceneRgb(250, 240, 200);
                continue;
            }
            const int hue = (u + shift) & 255;
            p[x] = SceneRgb(hue, 60 + v, 255 - hue);
        }
    }
}

void DrawWallpaper(const SceneCanvas& canvas)
{
    const uint32_t top = SceneRgb(22, 40, 86);
    const uint32_t bottom = SceneRgb(14, 96, 110);
    const uint32_t glow = SceneRgb(120, 170, 200);
    // A soft light towards the top right, fading with the distance from it.
    const float lightX = canvas.width * 0.7f;
    const float lightY = canvas.height * 0.25f;
    const float reach = 0.6f * std::hypot(static_cast<float>(canvas.width), static_cast<float>(canvas.height));
    // Squared distances times this reach 1 where the light ends, so d needs no further division
    // and the glow fades to nothing at d = 1.
    const float scale = 1 / (reach * reach);
    for (int y = 0; y < canvas.height; ++y) {
        const uint32_t base = SceneMix(top, bottom, y * 256 / canvas.height);
        const float dy = (y - lightY) * (y - lightY) * scale;
        uint32_t* p = canvas.row(y);
        for (int x = 0; x < canvas.width; ++x) {
            const float d = std::sqrt((x - lightX) * (x - lightX) * scale + dy);
            p[x] = d < 1 ? SceneMix(base, glow, static_cast<int>(110 * (1 - d))) : base;
        }
    }
}

// Paints back to front, since the windows overlap. The player comes last because later frames draw
// its video straight over the target, and a window above it would be overwritten.
void DrawDesktop(const SceneCanvas& canvas, const DesktopLayout& layout)
{
    DrawWallpaper(canvas);
    FillVerticalGradient(canvas, layout.panel, SceneRgb(48, 50, 58), SceneRgb(30, 32, 38));
    DrawText(canvas, kFrameStampWidth + 16, 9, "Skervalin", 2, SceneRgb(220, 220, 230));

    // One sequence feeds terminal, notes and chart in turn, so their order matters. The fixed seed
    // makes the result the same for a given size.
    Words words(0x5eed);
    DrawWindow(canvas, layout.terminal, "Terminal", SceneRgb(60, 64, 76), SceneRgb(18, 20, 24));
    DrawLines(canvas, Content(layout.terminal), words, 12, SceneRgb(120, 220, 140));
    DrawWindow(canvas, layout.notes, "Notes", SceneRgb(200, 150, 40), SceneRgb(250, 248, 240));
    DrawLines(canvas, Content(layout.notes), words, 14, SceneRgb(50, 50, 56));
    DrawWindow(canvas, layout.chart, "Chart", SceneRgb(40, 110, 190), SceneRgb(236, 240, 246));
    DrawChart(canvas, Content(layout.chart), words);
    DrawWindow(canvas, layout.player, "Player", SceneRgb(150, 50, 70), SceneRgb(0, 0, 0));
    DrawVideo(canvas, layout.playerVideo, 0);
}

void DrawClock(const SceneCanvas& canvas, SceneRect clock, uint64_t frame)
{
    // Time counts frames, not real seconds, and wraps at midnight; 3661 prints as 01:01:01.
    const int seconds = static_cast<int>((kDesktopClockStart + frame / kSceneFramesPerSecond) % 86400);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    DrawText(canvas, clock.x, clock.y, text, kClockScale, SceneRgb(235, 235, 240));
}

class DesktopScene final : public SceneSource {
public:
    explicit DesktopScene(SceneKind kind) : kind_(kind) {}

    SceneCapabilities capabilities() const override
    {
        return {.changesEveryFrame = kind_ != SceneKind::Static, .carriesFrameStamp = true, .hasCursor = false};
    }

protected:
    SceneDraw drawFrame(const SceneTarget& target, uint64_t frame, bool fresh) override
    {
        // A fresh target is always painted. Otherwise a static scene stays as it is, and so does a
        // frame number already shown.
        if (!fresh && (kind_ == SceneKind::Static || frame == shownFrame_))
            return SceneDraw::Unchanged;
        const SceneCanvas out{target.row(0), target.width, target.height, target.stride / 4};
        // Must come before any use of layout_, which this call fills in. A new size has to arrive
        // with fresh set, or most of the target would keep its old content.
        const SceneCanvas background = backgroundFor(target.width, target.height);
        const uint64_t second = frame / kSceneFramesPerSecond;
        if (fresh)
            CopyRect(out, background, {0, 0, out.width, out.height});
        if (fresh || second != shownFrame_ / kSceneFramesPerSecond) {
            // The background wipes the old digits before the new ones are drawn over it.
            CopyRect(out, background, layout_->clock);
            DrawClock(out, layout_->clock, frame);
        }
        if (kind_ == SceneKind::Region)
            DrawVideo(out, layout_->playerVideo, frame);
        // Written after the copies, which would otherwise paint over it; it carries the low 32
        // bits of the frame number.
        FrameStampWrite(target.pixels, target.stride, target.width, target.height, static_cast<uint32_t>(frame));
        shownFrame_ = frame;
        return SceneDraw::Changed;
    }

private:
    // Built once per size: everything but the clock, the player's motion and the stamp.
    SceneCanvas backgroundFor(int width, int height)
    {
        if (!layout_ || width != backgroundWidth_ || height != backgroundHeight_) {
            background_.assign(static_cast<size_t>(width) * height, 0);
            backgroundWidth_ = width;
            backgroundHeight_ = height;
            layout_.emplace(width, height);
            DrawDesktop({background_.data(), width, height, width}, *layout_);
        }
        return {background_.data(), backgroundWidth_, backgroundHeight_, backgroundWidth_};
    }

    const SceneKind kind_;
    std::vector<uint32_t> background_;
    int backgroundWidth_ = 0;
    int backgroundHeight_ = 0;
    std::optional<DesktopLayout> layout_;
    uint64_t shownFrame_ = 0;
};

} // namespace

DesktopLayout::DesktopLayout(int width, int height)
{
    panel = {0, 0, width, kPanelHeight};
    const int clockWidth = TextWidth("00:00:00", kClockScale);
    clock = {width - clockWidth - 16, (kPanelHeight - kGlyphHeight * kClockScale) / 2, clockWidth,
             kGlyphHeight * kClockScale};
    terminal = {width * 6 / 100, height * 14 / 100, width * 42 / 100, height * 44 / 100};
    notes = {width * 34 / 100, height * 32 / 100, width * 40 / 100, height * 56 / 100};
    chart = {width * 62 / 100, height * 9 / 100, width * 33 / 100, height * 38 / 100};
    // The player has a fixed size while its position scales, so it can run off a small display: at
    // 320 wide it starts at 179 and ends at 437.
    player = {width * 56 / 100, height * 54 / 100, kVideoWidth + 2, kVideoHeight + 2 + kTitleHeight};
    playerVideo = Content(player);
}

std::unique_ptr<SceneSource> CreateSyntheticScene(SceneKind kind)
{
    if (kind == SceneKind::Motion)
        return CreateMotionScene();
    return std::make_unique<DesktopScene>(kind);
}
