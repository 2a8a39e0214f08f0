// SPDX-License-Identifier: GPL-3.0-or-later
// The browsers' video: each picture of the frame loop as one H.264 access
// unit in Annex B form (start codes, parameter sets in front of every key
// frame), with no B-frames and no look-ahead, so a picture in is a picture
// out. Colour is tagged BT.601 limited range, as the conversion makes it.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class H264Encoder {
public:
    H264Encoder();
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    struct Unit {
        QByteArray bytes;
        bool key = false;
    };

    // Encodes a picture in the framebuffer's layout (blue, green, red,
    // unused); `key` asks for an IDR picture. Opens the encoder at the
    // picture's size first, and again whenever the size changes. False when
    // the library fails (logged).
    bool encode(const uint8_t* pixels, int stride, int width, int height, bool key, Unit& unit);
    // Frees the library's objects; the next picture opens them afresh.
    void close();
    bool isOpen() const { return bool(m_context); }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    struct ContextFree {
        void operator()(AVCodecContext* context) const;
    };
    struct FrameFree {
        void operator()(AVFrame* frame) const;
    };
    struct PacketFree {
        void operator()(AVPacket* packet) const;
    };
    struct ScalerFree {
        void operator()(SwsContext* scaler) const;
    };

    bool open(int width, int height);

    std::unique_ptr<AVCodecContext, ContextFree> m_context;
    std::unique_ptr<AVFrame, FrameFree> m_frame;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    std::unique_ptr<SwsContext, ScalerFree> m_scaler;
    int m_width = 0;
    int m_height = 0;
    int64_t m_pts = 0;
};
