// Encoder and change-checksum speed at the sizes the host streams.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestPicture.h"
#include "VideoCoder.h"

namespace {

// A short animation, cycled: every encoded frame differs from the one before.
constexpr int kDistinctFrames = 8;

struct Clip {
  int width;
  int height;
  int lineSize;
  std::vector<std::vector<unsigned char> > frames;

  Clip(int w, int h, int rowBytes) : width(w), height(h), lineSize(rowBytes) {
    for (int i = 0; i < kDistinctFrames; ++i) {
      frames.emplace_back(static_cast<size_t>(rowBytes) * h);
      DrawTestPicture(frames.back().data(), w, h, rowBytes, i);
    }
  }
  unsigned char* frame(int64_t i) { return frames[i % kDistinctFrames].data(); }
};

// The framebuffer's row layout: width x 4 + 32 bytes.
Clip& FramebufferClip(int w, int h) {
  static std::vector<std::unique_ptr<Clip> > clips;
  for (auto& c : clips) {
    if (c->width == w && c->height == h) return *c;
  }
  clips.push_back(std::make_unique<Clip>(w, h, w * 4 + 32));
  return *clips.back();
}

void mtEncoder_Enc(benchmark::State& state) {
  Clip& clip = FramebufferClip(state.range(0), state.range(1));
  mtEncoder enc;
  Array<Array<unsigned char> > out;
  int key = 0;
  int64_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    enc.Enc(clip.frame(i++), clip.lineSize, clip.width, clip.height, out, key);
    bytes += out.data[0].length + out.data[1].length;
  }
  state.counters["packet_bytes"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}
BENCHMARK(mtEncoder_Enc)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void VideoEncoder_WholeFrame(benchmark::State& state) {
  Clip& clip = FramebufferClip(state.range(0), state.range(1));
  VideoEncoder enc;
  Array<unsigned char> out;
  int key = 0;
  int64_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    enc.Enc(clip.frame(i++), clip.lineSize, clip.width, clip.height, out, key);
    bytes += out.length;
  }
  state.counters["packet_bytes"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}
BENCHMARK(VideoEncoder_WholeFrame)->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// The command-line encoder on the same raw frames (rows packed, as rawvideo
// wants them) with the stream's settings: mpeg4, bit rate w x h x 6, group
// of 30, no B-frames, 4 threads. A run of one frame is subtracted from a run
// of many, which leaves start-up out of the time per frame.
double CliSeconds(const std::string& file, int w, int h, int frames) {
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -nostdin -f rawvideo -pix_fmt rgba -s " +
      std::to_string(w) + "x" + std::to_string(h) + " -r 25 -i '" + file + "' -frames:v " +
      std::to_string(frames) + " -c:v mpeg4 -b:v " + std::to_string(w * h * 6) +
      " -g 30 -bf 0 -threads 4 -f null -";
  const auto start = std::chrono::steady_clock::now();
  const int status = system(command.c_str());
  const auto end = std::chrono::steady_clock::now();
  if (status != 0) return -1;
  return std::chrono::duration<double>(end - start).count();
}

void FfmpegCli_Mpeg4(benchmark::State& state) {
  const int w = state.range(0), h = state.range(1);
  const int frames = w > 1920 ? 30 : 60;
  Clip& clip = FramebufferClip(w, h);
  std::string file = (std::filesystem::temp_directory_path() / "codec-bench-XXXXXX").string();
  const int fd = mkstemp(file.data());
  if (fd < 0) {
    state.SkipWithError("cannot create a temporary file");
    return;
  }
  {
    FILE* f = fdopen(fd, "wb");
    for (int i = 0; i < frames; ++i) {
      for (int r = 0; r < h; ++r) fwrite(clip.frame(i) + static_cast<size_t>(r) * clip.lineSize, 4, w, f);
    }
    fclose(f);
  }
  for (auto _ : state) {
    double many = 1e9, one = 1e9;
    for (int run = 0; run < 3; ++run) {
      many = std::min(many, CliSeconds(file, w, h, frames));
      one = std::min(one, CliSeconds(file, w, h, 1));
    }
    if (many < 0 || one < 0) {
      state.SkipWithError("ffmpeg failed (is it installed?)");
      break;
    }
    state.SetIterationTime((many - one) / (frames - 1));
  }
  unlink(file.c_str());
}
BENCHMARK(FfmpegCli_Mpeg4)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The host checksums every frame to drop unchanged ones.
std::vector<unsigned char>& ChecksumFrame() {
  static std::vector<unsigned char> frame = [] {
    std::vector<unsigned char> f(static_cast<size_t>(1920 * 4 + 32) * 1080);
    DrawTestPicture(f.data(), 1920, 1080, 1920 * 4 + 32, 0);
    return f;
  }();
  return frame;
}

void Adler32_Zlib(benchmark::State& state) {
  auto& frame = ChecksumFrame();
  for (auto _ : state) benchmark::DoNotOptimize(adler32(0, frame.data(), frame.size()));
  state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(Adler32_Zlib)->Unit(benchmark::kMicrosecond);

void Adler32_Libdeflate(benchmark::State& state) {
  auto& frame = ChecksumFrame();
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_adler32(0, frame.data(), frame.size()));
  state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(Adler32_Libdeflate)->Unit(benchmark::kMicrosecond);

// What reading the frame once costs: the floor for any checksum.
void Memcpy_Frame(benchmark::State& state) {
  auto& frame = ChecksumFrame();
  std::vector<unsigned char> copy(frame.size());
  for (auto _ : state) {
    memcpy(copy.data(), frame.data(), frame.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(Memcpy_Frame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
