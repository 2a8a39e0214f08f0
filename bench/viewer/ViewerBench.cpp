// SPDX-License-Identifier: GPL-3.0-or-later
// What the viewer adds to decoding: the header checks, the split of the
// frame data, the picture and the frame-number read, against the striped
// decoder alone on the same packets.
#include "FrameReceiver.h"
#include "HostStream.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// One group of pictures, key frame first: cycling through it restarts the
// stream at its key frame, so every frame decodes.
constexpr int kGroup = 30;

const std::vector<HostFrame>& Group(int width, int height)
{
    static std::vector<std::unique_ptr<std::vector<HostFrame>>> groups;
    static std::vector<std::pair<int, int>> sizes;
    for (size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] == std::pair(width, height))
            return *groups[i];
    HostStream host;
    auto frames = std::make_unique<std::vector<HostFrame>>();
    for (int i = 0; i < kGroup; ++i)
        frames->push_back(host.encode(width, height, i));
    sizes.emplace_back(width, height);
    groups.push_back(std::move(frames));
    return *groups.back();
}

void FrameReceiver_Pair(benchmark::State& state)
{
    const auto& frames = Group(int(state.range(0)), int(state.range(1)));
    FrameReceiver receiver;
    size_t i = 0;
    for (auto _ : state) {
        const HostFrame& frame = frames[i++ % frames.size()];
        receiver.header(frame.header);
        if (receiver.sample(frame.data).kind != FrameReceiver::Kind::Frame)
            state.SkipWithError("frame not decoded");
    }
}

void mtDecoder_Dec(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const auto& frames = Group(width, height);
    std::vector<Array<Array<unsigned char>>> packets(frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
        const int top = frames[f].header.split(',').last().toInt();
        const auto* bytes = reinterpret_cast<const unsigned char*>(frames[f].data.constData());
        packets[f].resize(2);
        packets[f].length = 2;
        packets[f].data[0].append(bytes, top);
        packets[f].data[1].append(bytes + top, int(frames[f].data.size()) - top);
    }
    mtDecoder decoder;
    std::vector<unsigned char> picture(size_t(width) * 4 * height);
    size_t i = 0;
    for (auto _ : state)
        decoder.Dec(packets[i++ % packets.size()], width, height, picture.data(), width * 4);
}

BENCHMARK(FrameReceiver_Pair)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(mtDecoder_Dec)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
