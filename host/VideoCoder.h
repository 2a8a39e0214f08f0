// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>

#include "Array.h"
#include "CoderHandOff.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// One coded MPEG-4 Part 2 stream at one picture size, either direction.
struct SContex {
  int isDecoder = 0;
  AVCodecContext* codecCtx = nullptr;
  // In an encoder, pts counts the frames encoded since the context was built.
  AVFrame* yuvFrame = nullptr;
  AVFrame* rgbaFrame = nullptr;
  SwsContext* toYuv = nullptr;
  SwsContext* toRgba = nullptr;
  AVPacket* packet = nullptr;
  // Decoder input copied here with the library's zeroed padding after it.
  AVBufferRef* input = nullptr;

  SContex() = default;
  SContex(const SContex&) = delete;
  SContex& operator=(const SContex&) = delete;
  ~SContex();

  void NewEncContext(int codecId, int width, int height, int bitRate);
  void DeleteEncContext();
  void UpdateContext(int width, int height);
  // An encoder's next picture starts a group of pictures: coded on its own,
  // with the key flag. Nothing happens when it would anyway.
  void StartGroup();
};

// RGBA picture in, one packet out.
struct VideoEncoder {
  std::unique_ptr<SContex> ctx;

  VideoEncoder();
  void Enc(unsigned char* src, int lineSize, int width, int height,
           Array<unsigned char>& out, int& keyFrame);
  // Enc in two steps: the picture converted into the encoder's own, then
  // encoded. With `checksum`, Convert also continues that Adler-32 over the
  // picture's rows, lineSize bytes each, reading each few rows once for both.
  void Convert(unsigned char* src, int lineSize, int width, int height,
               uint32_t* checksum = nullptr);
  void EncConverted(Array<unsigned char>& out, int& keyFrame);
  // Converts again `width` x `height` pixels at `x`, `y` of the picture
  // Convert converted last, from `src` (the patch's own rows, lineSize bytes
  // apart), leaving the rest as it was. All four even.
  void ConvertPatch(const unsigned char* src, int lineSize, int x, int y, int width, int height);
};

// One packet in, one picture out (RGBA rows and/or the YUV planes).
struct VideoDecoder {
  std::unique_ptr<SContex> ctx;

  VideoDecoder();
  bool Dec(Array<unsigned char>& in, int width, int height, unsigned char* dst,
           int dstLineSize);
  void GetYUV(Array<unsigned char*>& planes, Array<int>& lineSizes);
};

// Two stripes of one frame encoded at once: the top on the calling thread, the
// bottom on the worker.
struct mtEncoder {
  VideoEncoder encoders[2];
  int width = 0;
  int height = 0;
  int topHeight = 0;
  int bottomHeight = 0;
  int lineSize = 0;
  Array<unsigned char>* topOut = nullptr;
  Array<unsigned char>* bottomOut = nullptr;
  unsigned char* topSrc = nullptr;
  unsigned char* bottomSrc = nullptr;
  // What the worker does with its stripe, and the checksum Convert has it
  // take of the stripe.
  enum class Job { Whole, Convert, Encode } job = Job::Whole;
  uint32_t bottomChecksum = 0;
  // Guards the job fields above: busy from the caller's post until the
  // worker is done; the destructor ends the worker through it and joins it.
  CoderHandOff busy;
  pthread_t worker{};

  mtEncoder();
  mtEncoder(const mtEncoder&) = delete;
  mtEncoder& operator=(const mtEncoder&) = delete;
  ~mtEncoder();

  void Enc(unsigned char* src, int lineSize, int width, int height,
           Array<Array<unsigned char> >& out, int& keyFrame);
  // Enc in two steps, for a caller that decides from the frame's checksum
  // whether to encode it: Convert converts both stripes at once and returns
  // the Adler-32 of the frame's height rows of lineSize bytes, the value
  // libdeflate_adler32(0, src, height * lineSize) gives, from the same single
  // read of the frame; EncConverted then encodes what Convert converted.
  uint32_t Convert(unsigned char* src, int lineSize, int width, int height);
  void EncConverted(Array<Array<unsigned char> >& out, int& keyFrame);
  // Both stripes start a group of pictures with the next frame (Enc or
  // EncConverted), so a viewer that joins need not wait for the end of one.
  // A converted frame is kept. Between calls, on the calling thread.
  void StartGroups();
  // Between Convert and EncConverted: converts again a patch of the frame,
  // in frame coordinates, into whichever stripes it covers (see
  // VideoEncoder::ConvertPatch). On the calling thread; the worker is idle.
  void ConvertPatch(const unsigned char* src, int lineSize, int x, int y, int width, int height);
  float getGopDis();
  void loopEnc();

 private:
  void SetFrame(unsigned char* src, int lineSize, int width, int height);
  void SetOutput(Array<Array<unsigned char> >& out);
};

// Reads back what mtEncoder writes: two stripe packets decoded at once and
// joined into one picture.
struct mtDecoder {
  VideoDecoder decoders[2];
  int width = 0;
  int height = 0;
  int topHeight = 0;
  int bottomHeight = 0;
  int lineSize = 0;
  Array<unsigned char>* topIn = nullptr;
  Array<unsigned char>* bottomIn = nullptr;
  unsigned char* topDst = nullptr;
  unsigned char* bottomDst = nullptr;
  CoderHandOff busy;
  pthread_t worker{};
  // Plane pointers and line sizes of both stripes, reused by GetYUV.
  Array<unsigned char*> planes[2];
  Array<int> lineSizes[2];

  mtDecoder();
  mtDecoder(const mtDecoder&) = delete;
  mtDecoder& operator=(const mtDecoder&) = delete;
  ~mtDecoder();

  void Dec(Array<Array<unsigned char> >& in, int width, int height,
           unsigned char* dst, int dstLineSize);
  void GetYUV(Array<unsigned char>& out);
  void loopDec();
};

// Rows in the top stripe: a multiple of 4, so the bottom stripe takes the
// 0 to 7 rows by which the height exceeds a multiple of 8.
inline int TopStripeHeight(int height) { return 4 * (height / 8); }

// The host's striped encoder, built before main with its worker running, never
// destroyed: a fatal exit on either thread must not tear down an encoder the
// other thread is still using.
extern mtEncoder& mte;
