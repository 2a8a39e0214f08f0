// Glass to glass: from the display system's frame to the viewer's decoded
// picture, with the real programs: platformd drawing synthetic:motion, the
// host under an X server, 1 or 4 skervalin-viewer processes found by service
// discovery. Run inside the discovery namespace (bench/e2e/run does that).
//
// The draw time of each frame is read off the framebuffer itself: a thread of
// this process maps the driver's pixel memory read-only, as the host does,
// and notes when each frame number (the stamp every synthetic frame carries)
// first appears there. A viewer's frame log gives the CLOCK_MONOTONIC time a
// frame arrived and how long it took to decode; the stamp read from the
// decoded picture ties the two together.
//
// Reported per configuration, over one measuring window: latency median and
// 99th percentile in milliseconds and in display frame periods (the
// reference: the display draws at 60 frames a second), the frames a second
// each viewer decodes, and that rate as a share of what the display drew.
#include "E2eSystem.h"
#include "StampWatcher.h"
#include "qt_test_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

constexpr double kWarmUpSeconds = 3;
constexpr double kMeasureSeconds = 10;
constexpr double kDisplayPeriodMs = 1000.0 / 60;

// The host's resolution rows for the sizes measured.
int RowOf(int width, int height)
{
    if (width == 3840 && height == 2160)
        return 0;
    if (width == 1920 && height == 1080)
        return 4;
    return -1;
}

void BM_GlassToGlass(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const int viewerCount = int(state.range(2));
    if (!std::getenv("SKERVALIN_AVAHI_NETNS")) {
        state.SkipWithError("needs service discovery: run bench/e2e/run (as root)");
        return;
    }

    TestSystem system;
    system.startPlatformd("synthetic:motion");
    setenv("SKERVALIN_PLATFORM_SOCKET", system.platformd->socketPath().c_str(), 1);
    const std::string run = std::to_string(width) + "-" + std::to_string(viewerCount);
    for (int i = 0; i < viewerCount; ++i) {
        const std::string name = UniqueName("bench-" + run + "-" + std::to_string(i));
        if (i == 0)
            system.addViewer(ViewerProgram::Named(name));
        else
            system.addViewerElsewhere(name, "127.0.0." + std::to_string(i + 1));
    }
    system.startHost(RowOf(width, height));

    StampWatcher watcher;
    std::string error;
    if (!watcher.start(width, height, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto& viewer : system.viewers) {
        if (!viewer->waitForDecodedFrames(10, 20000)) {
            state.SkipWithError("a viewer got no frames");
            return;
        }
    }

    for (auto _ : state) {
        RunEventsFor(int(kWarmUpSeconds * 1000));
        const double from = MonotonicSeconds();
        RunEventsFor(int(kMeasureSeconds * 1000));
        const double to = MonotonicSeconds();
        state.SetIterationTime(to - from);

        std::vector<double> latencies;
        double decoded = 0;
        for (auto& viewer : system.viewers)
            decoded += double(AddViewerLatencies(viewer->frames(), watcher, from, to, latencies));
        const double displayFps = double(watcher.framesBetween(from, to)) / (to - from);
        const double viewerFps = decoded / viewerCount / (to - from);
        const double median = Percentile(latencies, 0.5);
        const double p99 = Percentile(latencies, 0.99);
        state.counters["latency_median_ms"] = median;
        state.counters["latency_p99_ms"] = p99;
        state.counters["latency_median_frames"] = median / kDisplayPeriodMs;
        state.counters["latency_p99_frames"] = p99 / kDisplayPeriodMs;
        state.counters["viewer_fps"] = viewerFps;
        state.counters["display_fps"] = displayFps;
        state.counters["fps_of_display"] = displayFps > 0 ? viewerFps / displayFps : 0;
        state.counters["samples"] = double(latencies.size());
    }
    unsetenv("SKERVALIN_PLATFORM_SOCKET");
}

BENCHMARK(BM_GlassToGlass)
    ->ArgNames({"width", "height", "viewers"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 4})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, 4})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    EnsureQtApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
