// SPDX-License-Identifier: GPL-3.0-or-later
#include "H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <Foundation/NSLog.h>

namespace {

// A group of pictures of two seconds at 60 frames a second; joins and
// requests get an IDR picture of their own at once.
constexpr int kGroupOfPictures = 120;
// Slice threads: they split a picture, adding no delay between pictures.
constexpr int kThreads = 4;

// Turns the library's negative error code into its text for the log; `what` names the step that
// failed.
void LogFailure(const char* what, int error)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, reason, sizeof reason);
    NSLog("H.264 encoder: %s failed: %s", what, reason);
}

} // namespace

void H264Encoder::ContextFree::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void H264Encoder::FrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void H264Encoder::PacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void H264Encoder::ScalerFree::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

H264Encoder::H264Encoder() = default;
H264Encoder::~H264Encoder() = default;

// Leaves m_pts alone, so timestamps go on rising when the encoder is opened again. Closing twice
// does no harm, since resetting an empty pointer does nothing.
void H264Encoder::close()
{
    m_scaler.reset();
    m_packet.reset();
    m_frame.reset();
    m_context.reset();
    m_width = m_height = 0;
}

// Builds everything in local owners and moves them into the members only when each step has
// succeeded. An early return therefore frees what was made and leaves the encoder closed, and the
// next encode tries again.
bool H264Encoder::open(int width, int height)
{
    close();
    // Asked for by name, because the private options set below are libx264's own.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        NSLog("H.264 encoder: libx264 is not in this libavcodec");
        return false;
    }
    std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!context || !frame || !packet) {
        NSLog("H.264 encoder: out of memory");
        return false;
    }
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // One timestamp step is a sixtieth of a second, so m_pts can simply count pictures.
    context->time_base = AVRational {1, 60};
    context->framerate = AVRational {60, 1};
    context->gop_size = kGroupOfPictures;
    // A B-frame may refer to a later picture, so the encoder would have to hold pictures back.
    context->max_b_frames = 0;
    context->thread_count = kThreads;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // What the conversion below makes, so that the browser converts back alike.
    context->colorspace = AVCOL_SPC_SMPTE170M;
    context->color_primaries = AVCOL_PRI_SMPTE170M;
    context->color_trc = AVCOL_TRC_SMPTE170M;
    context->color_range = AVCOL_RANGE_MPEG;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    // A picture asked to be a key frame is an IDR picture, where a decoder
    // may start.
    av_opt_set(context->priv_data, "forced-idr", "1", 0);
    // Warnings and errors only: its summary at every close is no news.
    av_opt_set(context->priv_data, "x264-params", "log=1", 0);
    int result = avcodec_open2(context.get(), codec, nullptr);
    if (result < 0) {
        LogFailure("opening", result);
        return false;
    }
    // av_frame_get_buffer works out the planes from format, width and height, so these are set
    // before it.
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    frame->colorspace = AVCOL_SPC_SMPTE170M;
    frame->color_range = AVCOL_RANGE_MPEG;
    result = av_frame_get_buffer(frame.get(), 0);
    if (result < 0) {
        LogFailure("allocating a picture", result);
        return false;
    }
    // Source and target have the same size, so only the pixel format changes and no costly scaling
    // filter is needed.
    std::unique_ptr<SwsContext, ScalerFree> scaler(sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height,
                                                                  AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr,
                                                                  nullptr));
    if (!scaler) {
        NSLog("H.264 encoder: no conversion from BGR0 at %dx%d", width, height);
        return false;
    }
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    // The 1 marks the source as full range and the 0 the target as limited range: white at 255
    // becomes luma 235, black at 0 becomes 16. The last three values are brightness, contrast and
    // saturation in 16.16 fixed point, where 1 << 16 is 1.0, so they change nothing.
    sws_setColorspaceDetails(scaler.get(), bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
    m_context = std::move(context);
    m_frame = std::move(frame);
    m_packet = std::move(packet);
    m_scaler = std::move(scaler);
    m_width = width;
    m_height = height;
    return true;
}

bool H264Encoder::encode(const uint8_t* pixels, int stride, int width, int height, bool key, Unit& unit)
{
    if (width <= 0 || height <= 0 || (width | height) & 1) return false;  // 4:2:0 needs even sizes
    // A freshly opened encoder has no earlier picture to refer to, so its first one is made a key
    // frame whatever the caller asked.
    if (!m_context || width != m_width || height != m_height) {
        if (!open(width, height)) return false;
        key = true;
    }
    // The encoder may still hold a reference to the last picture's buffer. This gives the frame a
    // buffer of its own in that case, so the conversion does not overwrite a picture in use.
    int result = av_frame_make_writable(m_frame.get());
    if (result < 0) {
        LogFailure("making the picture writable", result);
        return false;
    }
    // BGR0 is packed in a single plane, so the other three stay empty.
    const uint8_t* source[4] = {pixels, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {stride, 0, 0, 0};
    sws_scale(m_scaler.get(), source, sourceStride, 0, height, m_frame->data, m_frame->linesize);

    AVFrame* frame = m_frame.get();
    frame->pts = m_pts++;
    // The same frame is used for each picture, so the type is set both ways; a key request left
    // standing would make the following pictures key frames too.
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    result = avcodec_send_frame(m_context.get(), frame);
    if (result < 0) {
        LogFailure("sending a picture", result);
        return false;
    }
    // Cleared only once the picture is accepted: a failure before this leaves the caller's unit as
    // it was.
    unit.bytes.clear();
    unit.key = false;
    // One picture in gives one packet out; anything more is taken along.
    for (;;) {
        result = avcodec_receive_packet(m_context.get(), m_packet.get());
        // EAGAIN is the usual end: the encoder has no more output until it gets another picture.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
        if (result < 0) {
            LogFailure("receiving a packet", result);
            return false;
        }
        // The bytes are copied, because the packet is emptied and used again in the next round.
        unit.bytes.append(reinterpret_cast<const char*>(m_packet->data), m_packet->size);
        unit.key = unit.key || (m_packet->flags & AV_PKT_FLAG_KEY);
        av_packet_unref(m_packet.get());
    }
    return !unit.bytes.isEmpty();
}
