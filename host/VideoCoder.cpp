// SPDX-License-Identifier: GPL-3.0-or-later
#include "VideoCoder.h"

#include "RgbaToYuv.h"


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libdeflate.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// Codec set-up and encoding failures end the process.
[[noreturn]] void Fatal(const char* message) {
  fputs(message, stderr);
  exit(1);
}

// Reference-counted, so the encoder takes a reference to the picture instead
// of copying it into a buffer of its own on every frame.
AVFrame* NewPicture(AVPixelFormat format, int width, int height) {
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) Fatal("Could not allocate video frame\n");
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame, 32) < 0) Fatal("Could not allocate raw picture buffer\n");
  return frame;
}

// The encoder may still hold the last picture; give the frame a block of its
// own again rather than write into one the library reads.
void MakePictureWritable(AVFrame* frame) {
  if (av_frame_is_writable(frame)) return;
  const AVFrame shape = *frame;
  av_frame_unref(frame);
  frame->format = shape.format;
  frame->width = shape.width;
  frame->height = shape.height;
  frame->pts = shape.pts;
  if (av_frame_get_buffer(frame, 32) < 0) Fatal("Could not allocate raw picture buffer\n");
}

// Compares with the size the pictures and converters were built for: a decoder
// overwrites the context's own width and height with whatever a packet says.
void FitContext(SContex& ctx, int width, int height) {
  if (ctx.codecCtx == nullptr || ctx.rgbaFrame->width != width || ctx.rgbaFrame->height != height) {
    ctx.UpdateContext(width, height);
  }
}

void CopyRows(const uint8_t* src, int srcLineSize, uint8_t* dst, int dstLineSize, int rows) {
  const size_t bytes = std::min(srcLineSize, dstLineSize);
  for (int r = 0; r < rows; ++r) {
    memcpy(dst + static_cast<ptrdiff_t>(r) * dstLineSize,
           src + static_cast<ptrdiff_t>(r) * srcLineSize, bytes);
  }
}

// Copies the packet into a block with the library's zeroed padding after it:
// the bit reader may read that far past the end. The block is reused while
// the decoder holds no reference to it.
bool PreparePacket(SContex& ctx, const Array<unsigned char>& in) {
  const int needed = in.length + AV_INPUT_BUFFER_PADDING_SIZE;
  if (ctx.input == nullptr || ctx.input->size < static_cast<size_t>(needed) ||
      !av_buffer_is_writable(ctx.input)) {
    av_buffer_unref(&ctx.input);
    ctx.input = av_buffer_alloc(needed);
    if (ctx.input == nullptr) return false;
  }
  memcpy(ctx.input->data, in.data, in.length);
  memset(ctx.input->data + in.length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  ctx.packet->buf = av_buffer_ref(ctx.input);
  ctx.packet->data = ctx.input->data;
  ctx.packet->size = in.length;
  return true;
}

// Only the decoded picture of the size and format this stream was set up for
// may reach the converters and GetYUV; a packet that says otherwise is refused.
bool HasShape(const AVFrame* frame, int width, int height) {
  return frame->width == width && frame->height == height && frame->format == AV_PIX_FMT_YUV420P;
}

void StartWorker(pthread_t* thread, void* (*task)(void*), void* arg) {
  if (pthread_create(thread, nullptr, task, arg) != 0) Fatal("Could not start coder thread\n");
}

void StopWorker(CoderHandOff& handOff, pthread_t thread) {
  handOff.quit();
  // A fatal exit on the worker runs static destructors on that same thread.
  if (pthread_equal(thread, pthread_self())) {
    pthread_detach(thread);
  } else {
    pthread_join(thread, nullptr);
  }
}

// The worker's side of the hand-off: it sleeps until a job is posted, and the
// job's results reach the caller with `done`.
template <typename Job>
void WorkOnJobs(CoderHandOff& handOff, Job job) {
  while (handOff.waitForJob()) {
    job();
    handOff.done();
  }
}

// Splits the frame into its two stripes and fits both contexts to them, on
// the calling thread while the worker is idle.
void SplitFrame(int height, int& topHeight, int& bottomHeight, SContex& top, SContex& bottom,
                int width) {
  topHeight = TopStripeHeight(height);
  bottomHeight = height - topHeight;
  FitContext(top, width, topHeight);
  FitContext(bottom, width, bottomHeight);
}

void* encTask(void* arg) {
  static_cast<mtEncoder*>(arg)->loopEnc();
  return nullptr;
}

void* decTask(void* arg) {
  static_cast<mtDecoder*>(arg)->loopDec();
  return nullptr;
}

// The Adler-32 of two pieces one after the other, from the first piece's
// checksum (continued from any start) and the second's (started at 1, as
// Adler-32 starts): the two sums of the second piece shift by what the first
// piece's sums add over its length. The same arithmetic as zlib's
// adler32_combine, which libdeflate lacks.
uint32_t JoinAdler32(uint32_t first, uint32_t second, uint64_t secondLength) {
  constexpr uint64_t kBase = 65521;
  const uint64_t length = secondLength % kBase;
  const uint64_t a1 = first & 0xffff, b1 = first >> 16;
  const uint64_t a2 = second & 0xffff, b2 = second >> 16;
  // a2 and b2 carry the start of 1 that the joined sums must not count again.
  const uint64_t a = (a1 + a2 + kBase - 1) % kBase;
  const uint64_t b = (b1 + b2 + length * a1 + kBase - length) % kBase;
  return static_cast<uint32_t>((b << 16) | a);
}

// The fast converter reads the caller's rows in place and gives exactly the
// scaler's result; anything it does not cover goes through the copy and the
// scaler.
bool ConvertsInPlace(int lineSize, int width, int height) {
  return width % 2 == 0 && height % 2 == 0 && lineSize >= 4 * width && RgbaToYuv420MatchesScaler();
}

// The library's coder alone, without the pictures and converters around it.
AVCodecContext* OpenCodec(int isDecoder, int codecId, int width, int height, int bitRate) {
  const AVCodecID id = static_cast<AVCodecID>(codecId);
  const AVCodec* codec = isDecoder ? avcodec_find_decoder(id) : avcodec_find_encoder(id);
  if (codec == nullptr) Fatal("Codec not found\n");

  AVCodecContext* codecCtx = avcodec_alloc_context3(codec);
  if (codecCtx == nullptr) Fatal("Could not allocate video codec context\n");
  codecCtx->bit_rate = bitRate;
  codecCtx->width = width;
  codecCtx->height = height;
  codecCtx->time_base = AVRational{1, 25};
  codecCtx->gop_size = 30;
  codecCtx->pix_fmt = AV_PIX_FMT_YUV420P;
  codecCtx->thread_count = 2;
  codecCtx->max_b_frames = 0;
  // Without it the decoder runs frame threads, one picture behind its input.
  if (isDecoder) codecCtx->flags |= AV_CODEC_FLAG_LOW_DELAY;

  // Only codecs like x264 know these; mpeg4 refuses both, harmlessly.
  if (codecCtx->priv_data != nullptr) {
    av_opt_set(codecCtx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(codecCtx->priv_data, "tune", "zerolatency", 0);
  }

  // A decoder would open without pixels and fail only at its pictures; a
  // context of no rows or columns is one that cannot be opened, either way.
  if (width <= 0 || height <= 0 || avcodec_open2(codecCtx, codec, nullptr) < 0) {
    Fatal("Could not open codec\n");
  }
  return codecCtx;
}

}  // namespace

// ---- SContex ----

SContex::~SContex() {
  if (codecCtx != nullptr) DeleteEncContext();
}

void SContex::NewEncContext(int codecId, int width, int height, int bitRate) {
  codecCtx = OpenCodec(isDecoder, codecId, width, height, bitRate);

  yuvFrame = NewPicture(codecCtx->pix_fmt, width, height);
  yuvFrame->pts = 0;
  rgbaFrame = NewPicture(AV_PIX_FMT_RGBA, width, height);

  // Equal sizes on both sides: the point scalers only convert colour and
  // chroma sampling.
  toYuv = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, codecCtx->pix_fmt,
                         SWS_POINT, nullptr, nullptr, nullptr);
  toRgba = sws_getContext(width, height, codecCtx->pix_fmt, width, height, AV_PIX_FMT_RGBA,
                          SWS_POINT, nullptr, nullptr, nullptr);

  packet = av_packet_alloc();
  if (packet == nullptr) Fatal("Could not allocate video packet\n");
}

void SContex::DeleteEncContext() {
  avcodec_free_context(&codecCtx);
  av_frame_free(&yuvFrame);
  av_frame_free(&rgbaFrame);
  sws_freeContext(toYuv);
  toYuv = nullptr;
  sws_freeContext(toRgba);
  toRgba = nullptr;
  av_packet_free(&packet);
  av_buffer_unref(&input);
}

void SContex::UpdateContext(int width, int height) {
  if (codecCtx != nullptr) DeleteEncContext();
  NewEncContext(AV_CODEC_ID_MPEG4, width, height, width * height * 6);
}

void SContex::StartGroup() {
  if (isDecoder || codecCtx == nullptr || yuvFrame->pts % codecCtx->gop_size == 0) return;
  // A coder of its own starts with a picture coded on its own, and the
  // counter the key flag comes from starts again with it. The pictures stay:
  // one may hold what Convert converted and EncConverted has yet to code.
  const int width = codecCtx->width;
  const int height = codecCtx->height;
  const int bitRate = static_cast<int>(codecCtx->bit_rate);
  avcodec_free_context(&codecCtx);
  codecCtx = OpenCodec(isDecoder, AV_CODEC_ID_MPEG4, width, height, bitRate);
  yuvFrame->pts = 0;
}

// ---- VideoEncoder ----

VideoEncoder::VideoEncoder() : ctx(std::make_unique<SContex>()) { ctx->isDecoder = 0; }

void VideoEncoder::Enc(unsigned char* src, int lineSize, int width, int height,
                       Array<unsigned char>& out, int& keyFrame) {
  Convert(src, lineSize, width, height);
  EncConverted(out, keyFrame);
}

void VideoEncoder::Convert(unsigned char* src, int lineSize, int width, int height,
                           uint32_t* checksum) {
  SContex& c = *ctx;
  FitContext(c, width, height);

  AVFrame* yuv = c.yuvFrame;
  MakePictureWritable(yuv);
  const size_t rowBytes = static_cast<size_t>(lineSize);
  if (ConvertsInPlace(lineSize, width, height)) {
    if (checksum == nullptr) {
      RgbaToYuv420(src, lineSize, width, height, yuv->data, yuv->linesize);
      return;
    }
    // A few rows at a time, checksummed while the conversion has them in the
    // cache; an even count keeps each chroma row with its two luma rows.
    constexpr int kRows = 8;
    for (int row = 0; row < height; row += kRows) {
      const int rows = std::min(kRows, height - row);
      unsigned char* const rowsSrc = src + static_cast<ptrdiff_t>(row) * lineSize;
      uint8_t* const planes[3] = {yuv->data[0] + static_cast<ptrdiff_t>(row) * yuv->linesize[0],
                                  yuv->data[1] + static_cast<ptrdiff_t>(row / 2) * yuv->linesize[1],
                                  yuv->data[2] + static_cast<ptrdiff_t>(row / 2) * yuv->linesize[2]};
      RgbaToYuv420(rowsSrc, lineSize, width, rows, planes, yuv->linesize);
      *checksum = libdeflate_adler32(*checksum, rowsSrc, static_cast<size_t>(rows) * rowBytes);
    }
    return;
  }
  AVFrame* rgba = c.rgbaFrame;
  CopyRows(src, lineSize, rgba->data[0], rgba->linesize[0], height);
  sws_scale(c.toYuv, rgba->data, rgba->linesize, 0, c.codecCtx->height, yuv->data, yuv->linesize);
  if (checksum != nullptr)
    *checksum = libdeflate_adler32(*checksum, src, static_cast<size_t>(height) * rowBytes);
}

// The fast converter's arithmetic, which is the scaler's wherever Convert
// used the scaler on a picture of even size; pairs of columns and rows keep
// each chroma sample with the four luma samples it belongs to.
void VideoEncoder::ConvertPatch(const unsigned char* src, int lineSize, int x, int y, int width,
                                int height) {
  AVFrame* yuv = ctx->yuvFrame;
  if (yuv == nullptr || width <= 0 || height <= 0) return;
  uint8_t* const planes[3] = {
      yuv->data[0] + static_cast<ptrdiff_t>(y) * yuv->linesize[0] + x,
      yuv->data[1] + static_cast<ptrdiff_t>(y / 2) * yuv->linesize[1] + x / 2,
      yuv->data[2] + static_cast<ptrdiff_t>(y / 2) * yuv->linesize[2] + x / 2};
  RgbaToYuv420(src, lineSize, width, height, planes, yuv->linesize);
}

void VideoEncoder::EncConverted(Array<unsigned char>& out, int& keyFrame) {
  SContex& c = *ctx;
  AVFrame* yuv = c.yuvFrame;

  // The flag comes from the counter alone; the encoder's own group of
  // pictures starts at the same frame, so they agree.
  keyFrame = yuv->pts % c.codecCtx->gop_size == 0 ? 1 : 0;
  yuv->pts += 1;

  if (avcodec_send_frame(c.codecCtx, yuv) < 0) Fatal("Error encoding frame\n");
  // With no B-frames and slice threads only, each picture gives one packet
  // at once; anything more is appended rather than lost.
  bool first = true;
  for (;;) {
    const int ret = avcodec_receive_packet(c.codecCtx, c.packet);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) Fatal("Error encoding frame\n");
    if (first) out.clear();
    first = false;
    out.append(c.packet->data, c.packet->size);
    av_packet_unref(c.packet);
  }
}

// ---- VideoDecoder ----

VideoDecoder::VideoDecoder() : ctx(std::make_unique<SContex>()) { ctx->isDecoder = 1; }

bool VideoDecoder::Dec(Array<unsigned char>& in, int width, int height, unsigned char* dst,
                       int dstLineSize) {
  SContex& c = *ctx;
  FitContext(c, width, height);

  AVFrame* yuv = c.yuvFrame;
  // Whatever happens below, GetYUV sees only this packet's picture or none.
  av_frame_unref(yuv);
  // An empty packet carries no picture, and sending one would end the stream.
  if (in.length <= 0) return false;

  int ret = PreparePacket(c, in) ? avcodec_send_packet(c.codecCtx, c.packet) : AVERROR(ENOMEM);
  av_packet_unref(c.packet);
  if (ret >= 0) ret = avcodec_receive_frame(c.codecCtx, yuv);
  if (ret == AVERROR(EAGAIN)) return false;
  if (ret < 0 || !HasShape(yuv, width, height)) {
    av_frame_unref(yuv);
    fputs("Error while decoding frame \n", stderr);
    return false;
  }
  if (dst == nullptr) return true;

  AVFrame* rgba = c.rgbaFrame;
  sws_scale(c.toRgba, yuv->data, yuv->linesize, 0, rgba->height, rgba->data, rgba->linesize);
  CopyRows(rgba->data[0], rgba->linesize[0], dst, dstLineSize, height);
  return true;
}

void VideoDecoder::GetYUV(Array<unsigned char*>& planes, Array<int>& lineSizes) {
  planes.clear();
  lineSizes.clear();
  const AVFrame* yuv = ctx->yuvFrame;
  for (int i = 0; i < 3; ++i) {
    unsigned char* plane = yuv != nullptr ? yuv->data[i] : nullptr;
    planes.push(plane);
    lineSizes.push(yuv != nullptr ? yuv->linesize[i] : 0);
  }
}

// ---- mtEncoder ----

mtEncoder::mtEncoder() {
  encoders[0].ctx->UpdateContext(128, 128);
  encoders[1].ctx->UpdateContext(128, 128);
  StartWorker(&worker, encTask, this);
}

mtEncoder::~mtEncoder() { StopWorker(busy, worker); }

void mtEncoder::loopEnc() {
  WorkOnJobs(busy, [this] {
    int keyFrame = 0;
    switch (job) {
      case Job::Whole:
        encoders[1].Enc(bottomSrc, lineSize, width, bottomHeight, *bottomOut, keyFrame);
        break;
      case Job::Convert:
        // The bottom stripe's checksum on its own, joined to the top's after.
        bottomChecksum = 1;
        encoders[1].Convert(bottomSrc, lineSize, width, bottomHeight, &bottomChecksum);
        break;
      case Job::Encode:
        encoders[1].EncConverted(*bottomOut, keyFrame);
        break;
    }
  });
}

void mtEncoder::SetFrame(unsigned char* src, int lineSize, int width, int height) {
  this->width = width;
  this->height = height;
  SplitFrame(height, topHeight, bottomHeight, *encoders[0].ctx, *encoders[1].ctx, width);
  this->lineSize = lineSize;
  topSrc = src;
  bottomSrc = src + static_cast<ptrdiff_t>(lineSize) * topHeight;
}

void mtEncoder::SetOutput(Array<Array<unsigned char> >& out) {
  out.clear();
  out.resize(2);
  out.length = 2;
  topOut = &out.data[0];
  bottomOut = &out.data[1];
}

void mtEncoder::Enc(unsigned char* src, int lineSize, int width, int height,
                    Array<Array<unsigned char> >& out, int& keyFrame) {
  SetFrame(src, lineSize, width, height);
  SetOutput(out);
  job = Job::Whole;
  busy.post();
  encoders[0].Enc(topSrc, lineSize, width, topHeight, *topOut, keyFrame);
  busy.waitDone();
}

uint32_t mtEncoder::Convert(unsigned char* src, int lineSize, int width, int height) {
  SetFrame(src, lineSize, width, height);
  job = Job::Convert;
  busy.post();
  // As the frame loop's own checksum of a whole frame starts.
  uint32_t topChecksum = 0;
  encoders[0].Convert(topSrc, lineSize, width, topHeight, &topChecksum);
  busy.waitDone();
  return JoinAdler32(topChecksum, bottomChecksum,
                     static_cast<uint64_t>(lineSize) * static_cast<uint64_t>(bottomHeight));
}

void mtEncoder::EncConverted(Array<Array<unsigned char> >& out, int& keyFrame) {
  SetOutput(out);
  job = Job::Encode;
  busy.post();
  encoders[0].EncConverted(*topOut, keyFrame);
  busy.waitDone();
}

void mtEncoder::StartGroups() {
  encoders[0].ctx->StartGroup();
  encoders[1].ctx->StartGroup();
}

void mtEncoder::ConvertPatch(const unsigned char* src, int lineSize, int x, int y, int width,
                             int height) {
  // The top stripe's height is a multiple of 4, so an even patch splits into
  // even parts.
  const int topRows = std::max(0, std::min(y + height, topHeight) - y);
  if (topRows > 0) encoders[0].ConvertPatch(src, lineSize, x, y, width, topRows);
  const int bottomRows = height - topRows;
  if (bottomRows > 0) {
    encoders[1].ConvertPatch(src + static_cast<ptrdiff_t>(topRows) * lineSize, lineSize, x,
                             y + topRows - topHeight, width, bottomRows);
  }
}

float mtEncoder::getGopDis() {
  const SContex& c = *encoders[0].ctx;
  if (c.codecCtx == nullptr) return 0;
  const int gop = c.codecCtx->gop_size;
  return static_cast<float>(c.yuvFrame->pts % gop) / static_cast<float>(gop);
}

// ---- mtDecoder ----

mtDecoder::mtDecoder() {
  decoders[0].ctx->UpdateContext(128, 128);
  decoders[1].ctx->UpdateContext(128, 128);
  StartWorker(&worker, decTask, this);
}

mtDecoder::~mtDecoder() { StopWorker(busy, worker); }

void mtDecoder::loopDec() {
  WorkOnJobs(busy, [this] { decoders[1].Dec(*bottomIn, width, bottomHeight, bottomDst, lineSize); });
}

void mtDecoder::Dec(Array<Array<unsigned char> >& in, int width, int height, unsigned char* dst,
                    int dstLineSize) {
  this->width = width;
  this->height = height;
  SplitFrame(height, topHeight, bottomHeight, *decoders[0].ctx, *decoders[1].ctx, width);

  lineSize = dstLineSize;
  topDst = dst;
  bottomDst = dst != nullptr ? dst + static_cast<ptrdiff_t>(topHeight) * dstLineSize : nullptr;
  if (in.length < 2) {
    // Not a frame: both stripes end up without a picture, rows untouched.
    Array<unsigned char> none;
    decoders[0].Dec(none, width, topHeight, nullptr, dstLineSize);
    decoders[1].Dec(none, width, bottomHeight, nullptr, dstLineSize);
    fputs("Error while decoding frame \n", stderr);
    return;
  }
  topIn = &in.data[0];
  bottomIn = &in.data[1];

  busy.post();
  decoders[0].Dec(*topIn, width, topHeight, topDst, dstLineSize);
  busy.waitDone();
}

void mtDecoder::GetYUV(Array<unsigned char>& out) {
  const int w = width;
  const int h = height;
  const ptrdiff_t stride = 2 * static_cast<ptrdiff_t>(w);
  out.clear();
  out.resize(std::max(2 * w * h, 2));
  out.length = 2 * w * h;

  decoders[0].GetYUV(planes[0], lineSizes[0]);
  if (planes[0].data[0] == nullptr) return;

  for (int r = 0; r < h; ++r) {
    const bool top = r < topHeight;
    if (r == topHeight) {
      decoders[1].GetYUV(planes[1], lineSizes[1]);
      if (planes[1].data[0] == nullptr) return;
    }
    const int s = top ? 0 : 1;
    const int row = top ? r : r - topHeight;
    memcpy(out.data + r * stride, planes[s].data[0] + static_cast<ptrdiff_t>(row) * lineSizes[s].data[0], w);
  }

  // Cb above Cr in the right half; 4:2:0 planes share one line size.
  const int topChroma = topHeight / 2;
  for (int plane = 1; plane <= 2; ++plane) {
    const int firstRow = plane == 1 ? 0 : h / 2;
    for (int i = 0; i < h / 2; ++i) {
      const int s = i < topChroma ? 0 : 1;
      const int row = s == 0 ? i : i - topChroma;
      memcpy(out.data + (firstRow + i) * stride + w,
             planes[s].data[plane] + static_cast<ptrdiff_t>(row) * lineSizes[s].data[1], w / 2);
    }
  }
}
