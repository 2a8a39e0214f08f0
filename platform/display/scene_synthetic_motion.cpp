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

constexpr int kTileWidth = 1024;
constexpr int kTileHeight = 512;
constexpr int kPanX = 3;  // pixels a frame
constexpr int kPanY = 2;

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Smooth value noise that wraps at the tile's edges, in 0..1.
double Noise(int x, int y, int cell, uint32_t seed)
{
    const int columns = kTileWidth / cell;
    const int rows = kTileHeight / cell;
    const int cx = x / cell;
    const int cy = y / cell;
    const double fx = static_cast<double>(x % cell) / cell;
    const double fy = static_cast<double>(y % cell) / cell;
    const double sx = fx * fx * (3 - 2 * fx);
    const double sy = fy * fy * (3 - 2 * fy);
    auto at = [&](int gx, int gy) {
        return (Hash(gx % columns, gy % rows, seed) & 0xFFFF) / 65535.0;
    };
    const double top = at(cx, cy) + (at(cx + 1, cy) - at(cx, cy)) * sx;
    const double bottom = at(cx, cy + 1) + (at(cx + 1, cy + 1) - at(cx, cy + 1)) * sx;
    return top + (bottom - top) * sy;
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
    int i = 0;
    while (height > kStops[i + 1].at)
        ++i;
    const int t = static_cast<int>(256 * (height - kStops[i].at) / (kStops[i + 1].at - kStops[i].at));
    const uint32_t colour = SceneMix(kStops[i].colour, kStops[i + 1].colour, std::clamp(t, 0, 256));
    return light >= 0 ? SceneMix(colour, SceneRgb(255, 255, 255), std::min(static_cast<int>(light * 256), 90))
                      : SceneMix(colour, SceneRgb(0, 0, 0), std::min(static_cast<int>(-light * 256), 120));
}

std::vector<uint32_t> BuildTile()
{
    std::vector<double> height(static_cast<size_t>(kTileWidth) * kTileHeight);
    for (int y = 0; y < kTileHeight; ++y)
        for (int x = 0; x < kTileWidth; ++x)
            height[static_cast<size_t>(y) * kTileWidth + x] =
                (Noise(x, y, 256, 1) * 0.55 + Noise(x, y, 64, 2) * 0.27 + Noise(x, y, 16, 3) * 0.12
                 + Noise(x, y, 4, 4) * 0.06);
    std::vector<uint32_t> tile(height.size());
    for (int y = 0; y < kTileHeight; ++y)
        for (int x = 0; x < kTileWidth; ++x) {
            const double h = height[static_cast<size_t>(y) * kTileWidth + x];
            // Light from the top left: the slope towards it brightens.
            const double slope = h - height[static_cast<size_t>((y + 1) % kTileHeight) * kTileWidth + (x + 1) % kTileWidth];
            tile[static_cast<size_t>(y) * kTileWidth + x] = Terrain(h, h < 0.38 ? 0 : slope * 40);
        }
    return tile;
}

struct Ball {
    int radius;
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
        ball.spanStart[y] = radius - static_cast<int>(half);
        for (int x = 0; x < size; ++x) {
            const double d = std::hypot(x + 0.5 - hx, y + 0.5 - hy) / (1.6 * radius);
            const int light = static_cast<int>(256 * std::clamp(1 - d, 0.0, 1.0));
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
        if (!fresh && frame == shownFrame_)
            return SceneDraw::Unchanged;
        if (tile_.empty())
            build();
        const SceneCanvas out{target.row(0), target.width, target.height, target.stride / 4};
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
        balls_.push_back(MakeBall(110, SceneRgb(210, 60, 50), 0.013, 0.0, 0.021, 1.0));
        balls_.push_back(MakeBall(70, SceneRgb(240, 200, 40), 0.019, 2.0, 0.012, 0.3));
        balls_.push_back(MakeBall(90, SceneRgb(60, 90, 220), 0.009, 4.0, 0.017, 2.2));
        balls_.push_back(MakeBall(45, SceneRgb(230, 230, 235), 0.027, 1.3, 0.031, 4.1));
        balls_.push_back(MakeBall(60, SceneRgb(150, 60, 200), 0.016, 5.1, 0.024, 3.3));
    }

    void drawLandscape(const SceneCanvas& out, uint64_t frame) const
    {
        const int panX = static_cast<int>(frame * kPanX % kTileWidth);
        const int panY = static_cast<int>(frame * kPanY % kTileHeight);
        for (int y = 0; y < out.height; ++y) {
            const uint32_t* source = &tile_[static_cast<size_t>((y + panY) % kTileHeight) * kTileWidth];
            uint32_t* p = out.row(y);
            int x = 0;
            int from = panX;
            while (x < out.width) {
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
        const double rangeX = std::max(0, out.width - size) / 2.0;
        const double rangeY = std::max(0, out.height - size) / 2.0;
        const int left = static_cast<int>(std::lround(rangeX + rangeX * std::sin(frame * ball.speedX + ball.phaseX)));
        const int top = static_cast<int>(std::lround(rangeY + rangeY * std::sin(frame * ball.speedY + ball.phaseY)));
        for (int y = std::max(0, -top); y < size && top + y < out.height; ++y) {
            const int start = std::max(ball.spanStart[y], -left);
            const int end = std::min(size - ball.spanStart[y], out.width - left);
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
