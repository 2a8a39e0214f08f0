// SPDX-License-Identifier: GPL-3.0-or-later
// synthetic:motion: every pixel changes every frame, the way video does, so
// the codec meets motion it can predict (a panning landscape, balls on their
// paths) rather than noise. Each frame is a few memcpy calls a row: the
// landscape is one seamless tile panned by whole pixels, the balls prebuilt
// sprites copied span by span.
#include "scene_synthetic.h"

#include "FrameStamp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Both sides must be multiples of the coarsest lattice cell, 256, or the noise would not close at
// the tile's edges: 1024 / 256 gives 4 columns and 512 / 256 gives 2 rows.
constexpr int kTileWidth = 1024;
constexpr int kTileHeight = 512;
// 3 shares no factor with 1024, so the landscape repeats only after 1024 frames, although the
// vertical pan alone comes round every 256.
constexpr int kPanX = 3;  // pixels a frame
constexpr int kPanY = 2;

// The result depends on the arguments alone and unsigned overflow wraps by definition, so every
// run builds the same tile.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

uint32_t Terrain(double height, double light)
{
    struct Stop {
        double at;
        uint32_t colour;
    };
    static constexpr Stop kStops[] = {
        {0.00, SceneRgb(16, 34, 110)},  {0.38, SceneRgb(40, 110, 180)}, {0.45, SceneRgb(205, 195, 140)},
        {0.52, SceneRgb(70, 150, 60)},  {0.66, SceneRgb(30, 95, 40)},   {0.78, SceneRgb(120, 110, 100)},
        {0.90, SceneRgb(240, 240, 245)}, {1.01, SceneRgb(255, 255, 255)},
    };
    // The search has no bounds check: it relies on height staying below the last stop. The octave
    // weights add up to 1, and 1.01 leaves room for float rounding. A height of 0.60 stops at i =
    // 3 (0.52 to 0.66), where t = 256 * 0.08 / 0.14 = 146.
    int i = 0;
    while (height > kStops[i + 1].at)
        ++i;
    const int t = static_cast<int>(256 * (height - kStops[i].at) / (kStops[i + 1].at - kStops[i].at));
    const uint32_t colour = SceneMix(kStops[i].colour, kStops[i + 1].colour, std::clamp(t, 0, 256));
    // The caps of 90 and 120 out of 256 keep steep slopes from washing out to white or black, so
    // the height's colour still shows.
    return light >= 0 ? SceneMix(colour, SceneRgb(255, 255, 255), std::min(static_cast<int>(light * 256), 90))
                      : SceneMix(colour, SceneRgb(0, 0, 0), std::min(static_cast<int>(-light * 256), 120));
}

// Smooth value noise that wraps at the tile's edges: octaves of random values
// on ever finer lattices, each smoothly interpolated.
std::vector<float> Heights()
{
    struct Octave {
        int cell;
        float weight;
    };
    static constexpr Octave kOctaves[] = {{256, 0.55f}, {64, 0.27f}, {16, 0.12f}, {4, 0.06f}};
    std::vector<float> height(static_cast<size_t>(kTileWidth) * kTileHeight, 0.0f);
    uint32_t seed = 0;
    for (const Octave& octave : kOctaves) {
        const int columns = kTileWidth / octave.cell;
        const int rows = kTileHeight / octave.cell;
        // A new seed for each octave keeps the lattices from repeating one another's values.
        ++seed;
        std::vector<float> lattice(static_cast<size_t>(columns) * rows);
        for (int gy = 0; gy < rows; ++gy)
            for (int gx = 0; gx < columns; ++gx)
                lattice[static_cast<size_t>(gy) * columns + gx] =
                    octave.weight * static_cast<float>(Hash(gx, gy, seed) & 0xFFFF) / 65535.0f;
        // The curve is flat at both ends of a cell, so neighbouring cells join without a visible
        // crease. A quarter of the way in, f = 0.25 gives 0.156.
        const auto smooth = [&](int i) {
            const float f = static_cast<float>(i % octave.cell) / octave.cell;
            return f * f * (3 - 2 * f);
        };
        std::vector<float> sx(kTileWidth);
        for (int x = 0; x < kTileWidth; ++x)
            sx[x] = smooth(x);
        for (int y = 0; y < kTileHeight; ++y) {
            const float* top = &lattice[static_cast<size_t>(y / octave.cell) * columns];
            // The row after the last is row 0, and c1 below wraps the same way: with cell 256, x =
            // 1000 lies between columns 3 and 0. This is what makes the tile seamless.
            const float* bottom = &lattice[static_cast<size_t>((y / octave.cell + 1) % rows) * columns];
            const float sy = smooth(y);
            float* out = &height[static_cast<size_t>(y) * kTileWidth];
            for (int x = 0; x < kTileWidth; ++x) {
                const int c0 = x / octave.cell;
                const int c1 = (c0 + 1) % columns;
                const float upper = top[c0] + (top[c1] - top[c0]) * sx[x];
                const float lower = bottom[c0] + (bottom[c1] - bottom[c0]) * sx[x];
                out[x] += upper + (lower - upper) * sy;
            }
        }
    }
    return height;
}

std::vector<uint32_t> BuildTile()
{
    const std::vector<float> height = Heights();
    std::vector<uint32_t> tile(height.size());
    for (int y = 0; y < kTileHeight; ++y)
        for (int x = 0; x < kTileWidth; ++x) {
            // The neighbour used for the slope wraps too, so shading shows no seam. Heights below
            // 0.38, the blue band, get no shading.
            const float h = height[static_cast<size_t>(y) * kTileWidth + x];
            // Light from the top left: the slope towards it brightens.
            const float slope = h - height[static_cast<size_t>((y + 1) % kTileHeight) * kTileWidth + (x + 1) % kTileWidth];
            tile[static_cast<size_t>(y) * kTileWidth + x] = Terrain(h, h < 0.38f ? 0 : slope * 30);
        }
    return tile;
}

struct Ball {
    int radius;
    // Speeds are in radians a frame and phases in radians, both fed to the sine in drawBall.
    double speedX, phaseX, speedY, phaseY;
    std::vector<uint32_t> pixels;   // 2r x 2r
    std::vector<int> spanStart;     // per row: the disc's first column
};

Ball MakeBall(int radius, uint32_t colour, double speedX, double phaseX, double speedY, double phaseY)
{
    Ball ball{radius, speedX, phaseX, speedY, phaseY, {}, {}};
    const int size = 2 * radius;
    ball.pixels.resize(static_cast<size_t>(size) * size);
    ball.spanStart.resize(size);
    const double hx = radius * 0.65;  // highlight
    const double hy = radius * 0.6;
    for (int y = 0; y < size; ++y) {
        const double dy = y + 0.5 - radius;
        const double half = std::sqrt(std::max(0.0, radius * radius - dy * dy));
        // The span is symmetric, so its end is size - spanStart. For radius 45, row 0 has dy =
        // -44.5 and half = 6.69, so it starts at 39 and ends before 51.
        ball.spanStart[y] = radius - static_cast<int>(half);
        for (int x = 0; x < size; ++x) {
            const double d = std::hypot(x + 0.5 - hx, y + 0.5 - hy) / (1.6 * radius);
            const int light = static_cast<int>(256 * std::clamp(1 - d, 0.0, 1.0));
            // The two branches meet at light 128: no white above, and 64 + 192 = 256, the full
            // colour, below. Pixels outside the disc are filled as well but never copied.
            ball.pixels[static_cast<size_t>(y) * size + x] =
                light > 128 ? SceneMix(colour, SceneRgb(255, 255, 255), (light - 128) * 2)
                            : SceneMix(SceneRgb(0, 0, 0), colour, 64 + light * 3 / 2);
        }
    }
    return ball;
}

class MotionScene final : public SceneSource {
public:
    SceneCapabilities capabilities() const override
    {
        return {.changesEveryFrame = true, .carriesFrameStamp = true, .hasCursor = false};
    }

protected:
    SceneDraw drawFrame(const SceneTarget& target, uint64_t frame, bool fresh) override
    {
        // shownFrame_ starts at 0, a real frame number, so a first call for frame 0 draws only if
        // fresh is set.
        if (!fresh && frame == shownFrame_)
            return SceneDraw::Unchanged;
        // Built on the first draw and then kept. The empty tile stands for the balls too, as
        // build() fills both.
        if (tile_.empty())
            build();
        const SceneCanvas out{target.row(0), target.width, target.height, target.stride / 4};
        // The order matters: the landscape covers the whole target and so erases the previous
        // balls, later balls cover earlier ones, and the stamp goes last so that no ball hides it.
        drawLandscape(out, frame);
        for (const Ball& ball : balls_)
            drawBall(out, ball, frame);
        FrameStampWrite(target.pixels, target.stride, target.width, target.height, static_cast<uint32_t>(frame));
        shownFrame_ = frame;
        return SceneDraw::Changed;
    }

private:
    void build()
    {
        tile_ = BuildTile();
        // Each ball has different speeds across and down, so it traces a curve rather than a
        // straight line. At 0.013 a sideways swing takes about 483 frames.
        balls_.push_back(MakeBall(110, SceneRgb(210, 60, 50), 0.013, 0.0, 0.021, 1.0));
        balls_.push_back(MakeBall(70, SceneRgb(240, 200, 40), 0.019, 2.0, 0.012, 0.3));
        balls_.push_back(MakeBall(90, SceneRgb(60, 90, 220), 0.009, 4.0, 0.017, 2.2));
        balls_.push_back(MakeBall(45, SceneRgb(230, 230, 235), 0.027, 1.3, 0.031, 4.1));
        balls_.push_back(MakeBall(60, SceneRgb(150, 60, 200), 0.016, 5.1, 0.024, 3.3));
    }

    void drawLandscape(const SceneCanvas& out, uint64_t frame) const
    {
        // Derived from the frame number, not accumulated, so skipped frames cause no drift. The
        // remainder is taken in 64 bits before narrowing to int.
        const int panX = static_cast<int>(frame * kPanX % kTileWidth);
        const int panY = static_cast<int>(frame * kPanY % kTileHeight);
        for (int y = 0; y < out.height; ++y) {
            const uint32_t* source = &tile_[static_cast<size_t>((y + panY) % kTileHeight) * kTileWidth];
            uint32_t* p = out.row(y);
            int x = 0;
            int from = panX;
            while (x < out.width) {
                // Each run stops at the tile's or the target's right edge. With width 1920 and
                // panX 176 the runs are 848, 1024 and 48 pixels.
                const int run = std::min(out.width - x, kTileWidth - from);
                std::memcpy(p + x, source + from, static_cast<size_t>(run) * 4);
                x += run;
                from = 0;
            }
        }
    }

    static void drawBall(const SceneCanvas& out, const Ball& ball, uint64_t frame)
    {
        const int size = 2 * ball.radius;
        // Half the free travel, so the sine sweeps the ball exactly from edge to edge: width 1920
        // and radius 110 give 850, and left runs from 0 to 1700. A target smaller than the ball
        // gives 0, which pins it to the corner and leaves the clipping below to cut it.
        const double rangeX = std::max(0, out.width - size) / 2.0;
        const double rangeY = std::max(0, out.height - size) / 2.0;
        const int left = static_cast<int>(std::lround(rangeX + rangeX * std::sin(frame * ball.speedX + ball.phaseX)));
        const int top = static_cast<int>(std::lround(rangeY + rangeY * std::sin(frame * ball.speedY + ball.phaseY)));
        for (int y = std::max(0, -top); y < size && top + y < out.height; ++y) {
            const int start = std::max(ball.spanStart[y], -left);
            const int end = std::min(size - ball.spanStart[y], out.width - left);
            // On a narrow target the clipped span can be empty or reversed, and a negative length
            // would turn into a huge size_t.
            if (end > start)
                std::memcpy(out.row(top + y) + left + start, &ball.pixels[static_cast<size_t>(y) * size + start],
                            static_cast<size_t>(end - start) * 4);
        }
    }

    std::vector<uint32_t> tile_;
    std::vector<Ball> balls_;
    uint64_t shownFrame_ = 0;
};

} // namespace

std::unique_ptr<SceneSource> CreateMotionScene()
{
    return std::make_unique<MotionScene>();
}
