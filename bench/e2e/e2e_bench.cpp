// SPDX-License-Identifier: GPL-3.0-or-later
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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <unistd.h>

namespace {

constexpr double kWarmUpSeconds = 3;
constexpr double kMeasureSeconds = 10;

// SKERVALIN_BENCH_SECONDS lengthens the window, to see memory stay flat.
double MeasureSeconds()
{
    const char* text = std::getenv("SKERVALIN_BENCH_SECONDS");
    const double seconds = text ? std::atof(text) : 0;
    return seconds > 0 ? seconds : kMeasureSeconds;
}
constexpr double kDisplayPeriodMs = 1000.0 / 60;

// What the kernel has counted for a process, all its threads together.
struct ProcessUse {
    double cpuSeconds = 0;
    double residentMiB = 0;
    // Resident and the process's own: without the shared libraries' pages
    // (Mesa's LLVM alone is some 55 MiB of them).
    double privateMiB = 0;
};

ProcessUse ReadProcessUse(pid_t pid)
{
    ProcessUse use;
    const std::string dir = "/proc/" + std::to_string(pid);
    if (FILE* stat = std::fopen((dir + "/stat").c_str(), "r")) {
        char line[2048] = {};
        const size_t n = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        line[n] = '\0';
        // After the command's closing parenthesis: fields 3 onwards; utime and
        // stime are fields 14 and 15.
        if (const char* after = std::strrchr(line, ')')) {
            unsigned long long utime = 0, stime = 0;
            if (std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2)
                use.cpuSeconds = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
        }
    }
    if (FILE* status = std::fopen((dir + "/status").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned long kib = 0;
            if (std::sscanf(line, "VmRSS: %lu kB", &kib) == 1)
                use.residentMiB = double(kib) / 1024;
        }
        std::fclose(status);
    }
    if (FILE* rollup = std::fopen((dir + "/smaps_rollup").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, rollup)) {
            unsigned long kib = 0;
            if (std::sscanf(line, "Private_Dirty: %lu kB", &kib) == 1
                || std::sscanf(line, "Private_Clean: %lu kB", &kib) == 1)
                use.privateMiB += double(kib) / 1024;
        }
        std::fclose(rollup);
    }
    return use;
}

double LoadAverage()
{
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0;
        std::fclose(file);
    }
    return load;
}

// The host's share of one core between two readings, and its resident
// memory at the second, with the machine's load beside them.
void ReportHostUse(benchmark::State& state, const ProcessUse& before, const ProcessUse& after, double seconds)
{
    state.counters["host_cores"] = (after.cpuSeconds - before.cpuSeconds) / seconds;
    state.counters["host_rss_start_mib"] = before.residentMiB;
    state.counters["host_rss_mib"] = after.residentMiB;
    state.counters["host_private_mib"] = after.privateMiB;
    state.counters["load_average"] = LoadAverage();
}

// One measuring window after the warm-up, with the host's use over it.
std::pair<double, double> MeasureHost(benchmark::State& state, pid_t host)
{
    RunEventsFor(int(kWarmUpSeconds * 1000));
    const double from = MonotonicSeconds();
    const ProcessUse before = ReadProcessUse(host);
    RunEventsFor(int(MeasureSeconds() * 1000));
    const ProcessUse after = ReadProcessUse(host);
    const double to = MonotonicSeconds();
    state.SetIterationTime(to - from);
    ReportHostUse(state, before, after, to - from);
    return {from, to};
}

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

    const pid_t host = system.host->program().pid();
    for (auto _ : state) {
        const auto [from, to] = MeasureHost(state, host);

        std::vector<double> latencies;
        std::vector<double> arrivals;
        double decoded = 0;
        for (auto& viewer : system.viewers)
            decoded += double(AddViewerLatencies(viewer->frames(), watcher, from, to, latencies, &arrivals));
        const double displayFps = double(watcher.framesBetween(from, to)) / (to - from);
        const double viewerFps = decoded / viewerCount / (to - from);
        const double median = Percentile(latencies, 0.5);
        const double p99 = Percentile(latencies, 0.99);
        state.counters["latency_median_ms"] = median;
        state.counters["latency_p99_ms"] = p99;
        // The host's part (signal, checksum, encode, send) against the viewer's decoding.
        state.counters["arrival_median_ms"] = Percentile(arrivals, 0.5);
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
    ->Args({1920, 1080, 16})
    ->Args({3840, 2160, 1})
    ->Args({3840, 2160, 4})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The host at rest: a still picture on the display, no viewer, its window
// shown. What it costs is all its threads' time as a share of one core.
void BM_HostAtRest(benchmark::State& state)
{
    TestSystem system;
    system.startPlatformd("synthetic:static");
    system.startHost(RowOf(1920, 1080));
    const pid_t host = system.host->program().pid();
    for (auto _ : state)
        MeasureHost(state, host);
}

BENCHMARK(BM_HostAtRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    EnsureQtApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
