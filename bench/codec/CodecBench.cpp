// SPDX-License-Identifier: GPL-3.0-or-later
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

#include "CursorPicture.h"
#include "Instructions.h"
#include "RgbaToYuv.h"
#include "TestPicture.h"
#include "VideoCoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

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

// The name a benchmark's instruction count is dumped under: "base/W/H".
std::string SizedName(const char* base, const benchmark::State& state) {
  return std::string(base) + "/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1));
}

void mtEncoder_Enc(benchmark::State& state) {
  Clip& clip = FramebufferClip(state.range(0), state.range(1));
  mtEncoder enc;
  Array<Array<unsigned char> > out;
  int key = 0;
  // The first frame rebuilds both contexts from 128 x 128.
  enc.Enc(clip.frame(0), clip.lineSize, clip.width, clip.height, out, key);
  CountInstructions(SizedName("mtEncoder_Enc", state).c_str(), [&](int64_t i) {
    enc.Enc(clip.frame(i + 1), clip.lineSize, clip.width, clip.height, out, key);
  });
  int64_t i = 1;
  int64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    enc.Enc(clip.frame(i++), clip.lineSize, clip.width, clip.height, out, key);
    bytes += out.data[0].length + out.data[1].length;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["packet_bytes"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
  // Every frame back to back, for as long as the benchmark runs.
  state.counters["frames/s"] = static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(mtEncoder_Enc)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

// A changed frame as the frame loop takes it with viewers: the change
// checksum and then the stripes, two reads of the frame (one_read:0),
// against the stripes' conversion checksumming the rows it reads
// (one_read:1). The clip's frames together are larger than the cache, as a
// display's frames are.
void ChangedFrame(benchmark::State& state) {
  Clip& clip = FramebufferClip(state.range(0), state.range(1));
  const bool oneRead = state.range(2) != 0;
  const size_t length = static_cast<size_t>(clip.lineSize) * clip.height;
  mtEncoder enc;
  Array<Array<unsigned char> > out;
  int key = 0;
  const auto take = [&](int64_t i) {
    unsigned char* src = clip.frame(i);
    if (oneRead) {
      benchmark::DoNotOptimize(enc.Convert(src, clip.lineSize, clip.width, clip.height));
      enc.EncConverted(out, key);
    } else {
      benchmark::DoNotOptimize(libdeflate_adler32(0, src, length));
      enc.Enc(src, clip.lineSize, clip.width, clip.height, out, key);
    }
  };
  take(0);
  int64_t i = 1;
  for (auto _ : state) take(i++);
}
BENCHMARK(ChangedFrame)
    ->ArgNames({"w", "h", "one_read"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
std::string CliCommand(const std::string& file, int w, int h, int frames) {
  return "ffmpeg -hide_banner -loglevel error -nostdin -f rawvideo -pix_fmt rgba -s " +
         std::to_string(w) + "x" + std::to_string(h) + " -r 25 -i '" + file + "' -frames:v " +
         std::to_string(frames) + " -c:v mpeg4 -b:v " + std::to_string(w * h * 6) +
         " -g 30 -bf 0 -threads 4 -f null -";
}

double CliSeconds(const std::string& file, int w, int h, int frames) {
  const auto start = std::chrono::steady_clock::now();
  const int status = system(CliCommand(file, w, h, frames).c_str());
  const auto end = std::chrono::steady_clock::now();
  if (status != 0) return -1;
  return std::chrono::duration<double>(end - start).count();
}

// Under callgrind, the CLI's own counts: a run of one frame and a run of one
// more than the frames counted, each in a file of SKERVALIN_INSTRUCTION_DIR.
bool CountCliInstructions(const std::string& file, int w, int h) {
  const char* dir = std::getenv("SKERVALIN_INSTRUCTION_DIR");
  if (dir == nullptr) return false;
  for (int frames : {1, InstructionFrames() + 1}) {
    const std::string out = std::string(dir) + "/ffmpeg-" + std::to_string(w) + "x" + std::to_string(h) +
                            "-" + std::to_string(frames) + ".out";
    const std::string command =
        "valgrind -q --tool=callgrind --callgrind-out-file='" + out + "' " + CliCommand(file, w, h, frames);
    if (system(command.c_str()) != 0) return false;
  }
  return true;
}

void FfmpegCli_Mpeg4(benchmark::State& state) {
  const int w = state.range(0), h = state.range(1);
  const int timed = w > 1920 ? 30 : 60;
  const int frames = CountingInstructions() ? std::max(timed, InstructionFrames() + 1) : timed;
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
  if (CountingInstructions() && !CountCliInstructions(file, w, h)) {
    state.SkipWithError("ffmpeg under callgrind failed");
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
  CountInstructions("Adler32_Zlib", [&](int64_t) { benchmark::DoNotOptimize(adler32(0, frame.data(), frame.size())); });
  for (auto _ : state) benchmark::DoNotOptimize(adler32(0, frame.data(), frame.size()));
  state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(Adler32_Zlib)->Unit(benchmark::kMicrosecond);

void Adler32_Libdeflate(benchmark::State& state) {
  auto& frame = ChecksumFrame();
  // The frame loop compares with checksums it kept: the value must be zlib's.
  if (libdeflate_adler32(0, frame.data(), frame.size()) != adler32(0, frame.data(), frame.size())) {
    state.SkipWithError("libdeflate's adler32 differs from zlib's");
    return;
  }
  CountInstructions("Adler32_Libdeflate",
                    [&](int64_t) { benchmark::DoNotOptimize(libdeflate_adler32(0, frame.data(), frame.size())); });
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_adler32(0, frame.data(), frame.size()));
  state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(Adler32_Libdeflate)->Unit(benchmark::kMicrosecond);

// What reading the frame once costs: the floor for any checksum.
void Memcpy_Frame(benchmark::State& state) {
  auto& frame = ChecksumFrame();
  std::vector<unsigned char> copy(frame.size());
  CountInstructions("Memcpy_Frame", [&](int64_t) {
    memcpy(copy.data(), frame.data(), frame.size());
    benchmark::ClobberMemory();
  });
  for (auto _ : state) {
    memcpy(copy.data(), frame.data(), frame.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * frame.size());
}
BENCHMARK(Memcpy_Frame)->Unit(benchmark::kMicrosecond);

// ---- Stages of one stripe's encode, 1920 x 540 ----

constexpr int kStripeWidth = 1920;
constexpr int kStripeHeight = 540;

struct Picture {
  AVFrame* frame = av_frame_alloc();
  Picture(AVPixelFormat format, int w, int h) {
    frame->format = format;
    frame->width = w;
    frame->height = h;
    av_frame_get_buffer(frame, 32);
  }
  ~Picture() { av_frame_free(&frame); }
};

// Colour conversion as the encoder did it before: rows copied into the RGBA
// picture, then the library's point scaler.
void Stripe_CopyAndScale(benchmark::State& state) {
  Clip& clip = FramebufferClip(kStripeWidth, kStripeHeight);
  Picture rgba(AV_PIX_FMT_RGBA, kStripeWidth, kStripeHeight), yuv(AV_PIX_FMT_YUV420P, kStripeWidth, kStripeHeight);
  SwsContext* scaler = sws_getContext(kStripeWidth, kStripeHeight, AV_PIX_FMT_RGBA, kStripeWidth, kStripeHeight,
                                      AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  auto convert = [&](int64_t i) {
    const unsigned char* src = clip.frame(i);
    for (int r = 0; r < kStripeHeight; ++r) {
      memcpy(rgba.frame->data[0] + r * rgba.frame->linesize[0], src + static_cast<size_t>(r) * clip.lineSize,
             4 * kStripeWidth);
    }
    sws_scale(scaler, rgba.frame->data, rgba.frame->linesize, 0, kStripeHeight, yuv.frame->data,
              yuv.frame->linesize);
  };
  CountInstructions("Stripe_CopyAndScale", convert);
  int64_t i = 0;
  for (auto _ : state) convert(i++);
  sws_freeContext(scaler);
}
BENCHMARK(Stripe_CopyAndScale)->Unit(benchmark::kMillisecond);

// The same pixels converted where they lie.
void Stripe_ConvertInPlace(benchmark::State& state) {
  Clip& clip = FramebufferClip(kStripeWidth, kStripeHeight);
  Picture yuv(AV_PIX_FMT_YUV420P, kStripeWidth, kStripeHeight);
  auto convert = [&](int64_t i) {
    RgbaToYuv420(clip.frame(i), clip.lineSize, kStripeWidth, kStripeHeight, yuv.frame->data, yuv.frame->linesize);
  };
  CountInstructions("Stripe_ConvertInPlace", convert);
  int64_t i = 0;
  for (auto _ : state) convert(i++);
}
BENCHMARK(Stripe_ConvertInPlace)->Unit(benchmark::kMillisecond);

// Coding alone: converted pictures into one stripe's encoder, the stream's
// parameters, thread count 2.
void Stripe_Code(benchmark::State& state) {
  Clip& clip = FramebufferClip(kStripeWidth, kStripeHeight);
  std::vector<std::unique_ptr<Picture> > pictures;
  for (int f = 0; f < kDistinctFrames; ++f) {
    pictures.push_back(std::make_unique<Picture>(AV_PIX_FMT_YUV420P, kStripeWidth, kStripeHeight));
    RgbaToYuv420(clip.frame(f), clip.lineSize, kStripeWidth, kStripeHeight, pictures.back()->frame->data,
                 pictures.back()->frame->linesize);
  }
  SContex ctx;
  ctx.UpdateContext(kStripeWidth, kStripeHeight);
  int64_t pts = 0;
  auto code = [&](int64_t i) {
    AVFrame* picture = pictures[i % kDistinctFrames]->frame;
    picture->pts = pts++;
    avcodec_send_frame(ctx.codecCtx, picture);
    while (avcodec_receive_packet(ctx.codecCtx, ctx.packet) == 0) av_packet_unref(ctx.packet);
  };
  code(0);
  CountInstructions("Stripe_Code", [&](int64_t i) { code(i + 1); });
  int64_t i = 1;
  for (auto _ : state) code(i++);
}
BENCHMARK(Stripe_Code)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The pointer drawn into a 1080p frame ----

// A square pointer whose alpha runs through every value, colours
// premultiplied, so that every pixel is blended, none skipped.
std::vector<uint32_t> PointerImage(int size) {
  std::vector<uint32_t> pixels(static_cast<size_t>(size) * size);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t alpha = 1 + i % 255;
    pixels[i] = alpha << 24 | (alpha * 3 / 4) << 16 | (alpha / 2) << 8 | alpha / 4;
  }
  return pixels;
}

// An odd place across the stripes' seam (row 540): both stripes take a part
// and the patch widens to even columns and rows.
CursorPicture PointerAcrossTheSeam(const std::vector<uint32_t>& image, int size) {
  return {image.data(), size, size, 951, 541 - size / 2, 1};
}

// What the frame loop adds to a frame it has converted (every frame it reads
// with viewers): the pointer's rectangle copied, blended and converted into
// the stripes. Sizes: a usual pointer, a large one, the largest the driver
// takes.
void Pointer_IntoStripes(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  Clip& clip = FramebufferClip(1920, 1080);
  const std::vector<uint32_t> image = PointerImage(size);
  const CursorPicture pointer = PointerAcrossTheSeam(image, size);
  mtEncoder enc;
  enc.Convert(clip.frame(0), clip.lineSize, clip.width, clip.height);
  const auto draw = [&](int64_t) { DrawCursorConverted(pointer, enc, clip.frame(0), clip.lineSize, 1920, 1080); };
  CountInstructions(("Pointer_IntoStripes/" + std::to_string(size)).c_str(), draw);
  for (auto _ : state) draw(0);
}
BENCHMARK(Pointer_IntoStripes)->Arg(32)->Arg(64)->Arg(320)->Unit(benchmark::kMicrosecond);

// The browsers' path: the pointer over the copy their encoder takes.
void Pointer_IntoCopy(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  Clip& clip = FramebufferClip(1920, 1080);
  const std::vector<uint32_t> image = PointerImage(size);
  const CursorPicture pointer = PointerAcrossTheSeam(image, size);
  std::vector<unsigned char> copy(clip.frames[0]);
  for (auto _ : state) {
    DrawCursor(pointer, copy.data(), 1920, 1080, clip.lineSize);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Pointer_IntoCopy)->Arg(32)->Arg(320)->Unit(benchmark::kMicrosecond);

// A frame that reaches the encoder unconverted (an unchanged picture sent
// again, a driver without the frame signal): Enc with the pointer is
// Convert, the patch and EncConverted; against mtEncoder_Enc/1920/1080.
void Pointer_EncodeWithCursor(benchmark::State& state) {
  Clip& clip = FramebufferClip(1920, 1080);
  const std::vector<uint32_t> image = PointerImage(32);
  const CursorPicture pointer = PointerAcrossTheSeam(image, 32);
  mtEncoder enc;
  Array<Array<unsigned char> > out;
  int key = 0;
  const auto encode = [&](int64_t i) {
    EncodeWithCursor(enc, pointer, clip.frame(i), clip.lineSize, clip.width, clip.height, false, out, key);
  };
  encode(0);
  int64_t i = 1;
  for (auto _ : state) encode(i++);
}
BENCHMARK(Pointer_EncodeWithCursor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
