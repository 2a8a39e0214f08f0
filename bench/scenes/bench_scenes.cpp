// SPDX-License-Identifier: GPL-3.0-or-later
// What drawing costs the display system per frame at 1920 x 1080, as a share
// of one 60 Hz frame period (16.67 ms): each synthetic scene and the X11
// mirror of an Xvfb of our own, in the steady state and for the first frame
// after a mode change (which builds the scene's prepared pictures).
//
//   build/bin/bench_scenes [--benchmark_filter=...]
#include "SceneSource.h"
#include "XvfbServer.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Times how long a scene source takes to fill a frame buffer, and reports each result as a share
// of the display's frame period. main starts an X server, draws some windows on it and registers
// the benchmarks; they run only at RunSpecifiedBenchmarks, so the server and g_client must stay
// open until then. Steady runs reuse one source across iterations, while first-frame runs open a
// new one in each. Both time themselves and hand the seconds to the library, which is why they are
// registered with UseManualTime.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Rows are 32 bytes longer than their pixels, 7712 bytes instead of 7680, so a source has to step
// by the stride and not by the width.
constexpr int kStride = kWidth * 4 + 32;
constexpr double kFramePeriod = 1.0 / 60;

struct Framebuffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(static_cast<size_t>(kStride) * kHeight);
    SceneDraw draw(SceneSource& source, uint64_t n) { return source.draw(bytes.data(), kWidth, kHeight, kStride, n); }
};

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void ReportShare(benchmark::State& state, double seconds)
{
    // For example, 100 iterations taking 0.1 s in total are 1 ms each, or 6 percent of a 16.67 ms
    // period.
    state.counters["pct_of_60Hz_frame"] = 100 * seconds / static_cast<double>(state.iterations()) / kFramePeriod;
}

std::unique_ptr<SceneSource> OpenOrSkip(benchmark::State& state, const std::string& setting)
{
    SceneSource::Opened opened = SceneSource::Create(setting);
    if (!opened.source)
        state.SkipWithError(opened.error.c_str());
    // Null after a failed open, with the error already set on the state; callers must test it
    // before drawing.
    return std::move(opened.source);
}

// `between` runs untimed before each frame (an X client changing the screen).
void SteadyFrames(benchmark::State& state, const std::string& setting, void (*between)(uint64_t))
{
    auto source = OpenOrSkip(state, setting);
    if (!source)
        return;
    Framebuffer framebuffer;
    uint64_t n = 0;
    // Frame 0 is drawn untimed, so one-time preparation stays out of the steady figures; the loop
    // goes on from frame 1.
    framebuffer.draw(*source, n++);
    double total = 0;
    for (auto _ : state) {
        if (between)
            between(n);
        const auto start = std::chrono::steady_clock::now();
        const SceneDraw result = framebuffer.draw(*source, n++);
        const double seconds = Seconds(std::chrono::steady_clock::now() - start);
        if (result == SceneDraw::Failed) {
            state.SkipWithError(source->error().c_str());
            // SkipWithError does not leave the loop by itself.
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    ReportShare(state, total);
}

void FirstFrame(benchmark::State& state, const std::string& setting)
{
    // Allocated and zeroed once, outside the timing.
    Framebuffer framebuffer;
    double total = 0;
    for (auto _ : state) {
        // The clock covers opening the source as well as its first draw. The source is destroyed
        // at the end of the iteration, after the time has been taken.
        const auto start = std::chrono::steady_clock::now();
        auto source = OpenOrSkip(state, setting);
        if (!source || framebuffer.draw(*source, 0) == SceneDraw::Failed)
            break;
        const double seconds = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    ReportShare(state, total);
}

// The mirrored screen: a few windows on the root's weave.
Display* g_client = nullptr;

void DrawDesk(Display* x)
{
    const Window root = DefaultRootWindow(x);
    const unsigned long colours[] = {0x2255AA, 0xDD8822, 0x33AA55, 0xEEEEEE};
    for (int i = 0; i < 4; ++i) {
        // The windows overlap, since each step right is 380 and the width 600. The last starts at
        // 1240, 570 and still fits the screen.
        const Window window = XCreateSimpleWindow(x, root, 100 + 380 * i, 120 + 150 * i, 600, 400, 1, 0, colours[i]);
        XMapWindow(x, window);
    }
    XSync(x, False);
}

// Every frame the whole screen changes: the mirror's worst case.
void RepaintScreen(uint64_t n)
{
    GC gc = DefaultGC(g_client, DefaultScreen(g_client));
    // Alternating greys make each fill differ from the one before: odd frames are dark, even ones
    // light.
    XSetForeground(g_client, gc, n % 2 ? 0x404040 : 0x808080);
    XFillRectangle(g_client, DefaultRootWindow(g_client), gc, 0, 0, kWidth, kHeight);
    // Waits until the server has carried out the fill, so that work is not left to run inside the
    // timed draw.
    XSync(g_client, False);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);

    std::string error;
    std::unique_ptr<XvfbServer> server = XvfbServer::Start(kWidth, kHeight, 24, error);
    std::string mirror = "x11:";
    if (server && (g_client = XOpenDisplay(server->display().c_str()))) {
        DrawDesk(g_client);
        mirror += server->display();
    } else {
        // The run goes on without the mirror, so the synthetic scenes are still measured.
        std::fprintf(stderr, "no Xvfb for the mirror: %s\n", error.c_str());
        mirror += "unavailable";
    }

    for (const char* setting : {"synthetic", "synthetic:static", "synthetic:region", "synthetic:motion"}) {
        // The lambda outlives this loop pass, so it copies the pointer, which refers to a string
        // literal.
        benchmark::RegisterBenchmark((std::string("Steady/") + setting).c_str(),
                                     [setting](benchmark::State& s) { SteadyFrames(s, setting, nullptr); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("FirstFrame/") + setting).c_str(),
                                     [setting](benchmark::State& s) { FirstFrame(s, setting); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Steady/x11:idle", [mirror](benchmark::State& s) { SteadyFrames(s, mirror, nullptr); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Steady/x11:repainted",
                                 [mirror](benchmark::State& s) { SteadyFrames(s, mirror, RepaintScreen); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FirstFrame/x11", [mirror](benchmark::State& s) { FirstFrame(s, mirror); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closed before the server object goes away at the end of main.
    if (g_client)
        XCloseDisplay(g_client);
    return 0;
}
