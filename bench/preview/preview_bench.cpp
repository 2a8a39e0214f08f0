// SPDX-License-Identifier: GPL-3.0-or-later
// One 1920 x 1080 frame into the preview, against a plain copy of the frame
// (what the frame loop already pays for its private copy). Run under an X
// server: scripts/with-xvfb build/bench/preview_bench
#include "MyOpenGLView.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kLineSize = kWidth * 4 + 32;

// User and system time of this process, every thread: GL's rasterizer
// threads do most of the drawing.
double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<uint8_t> makeFrame()
{
    std::vector<uint8_t> frame(size_t(kHeight) * kLineSize);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i * 31 >> 3);
    return frame;
}

// The host window's preview is small: the frame is drawn reduced. Drawing is
// timed into the view's own surface; composing the window is Qt's, and Qt
// paces repaints to the display.
struct Preview : MyOpenGLView {
    Preview()
    {
        resize(640, 360);
        show();
        while (!isValid())
            QApplication::processEvents();
    }
    void draw()
    {
        makeCurrent();
        paintGL();
        doneCurrent();
    }
    void finish()
    {
        makeCurrent();
        context()->functions()->glFinish();
        doneCurrent();
    }
};

void BM_FrameCopy(benchmark::State& state)
{
    std::vector<uint8_t> frame = makeFrame();
    std::vector<uint8_t> copy(frame.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

// The upload alone (draw:0), or followed by the view's drawing of it (draw:1).
void BM_Upload(benchmark::State& state)
{
    const bool draw = state.range(0) != 0;
    std::vector<uint8_t> frame = makeFrame();
    Preview preview;
    const double before = processCpuSeconds();
    for (auto _ : state) {
        preview.drawImage(frame.data(), kWidth, kHeight, kLineSize);
        if (draw)
            preview.draw();
        preview.finish();
    }
    state.counters["process_cpu_ms"] = (processCpuSeconds() - before) * 1e3 / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

// Drawing an uploaded frame again, without a new upload.
void BM_DrawOnly(benchmark::State& state)
{
    std::vector<uint8_t> frame = makeFrame();
    Preview preview;
    preview.drawImage(frame.data(), kWidth, kHeight, kLineSize);
    const double before = processCpuSeconds();
    for (auto _ : state) {
        preview.draw();
        preview.finish();
    }
    state.counters["process_cpu_ms"] = (processCpuSeconds() - before) * 1e3 / double(state.iterations());
}

BENCHMARK(BM_FrameCopy)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload)->ArgName("draw")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char* display = std::getenv("DISPLAY"); !display || !*display) {
        std::fprintf(stderr, "preview_bench: no X display; run it under xvfb-run\n");
        return 1;
    }
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
