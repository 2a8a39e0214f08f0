// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the host's 102/101 message pairs into pictures: checks each header,
// splits the frame data at the header's top length, decodes both stripes with
// the striped decoder and keeps the latest picture.
#pragma once

#include "FrameHeader.h"

#include "VideoCoder.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <optional>

class FrameReceiver {
public:
    enum class Kind {
        HeaderAccepted,  // a valid 102, waiting for its 101
        Frame,           // a 101 decoded, both stripes in the picture
        DecodeError,     // a 101 whose stripes did not both decode
        Skipped,         // a valid frame before the stream's first key frame
        GreetingReply,   // a 101 that is no frame: the host's answer to a greeting
        Rejected,        // a 102 or 101 that fails its checks; see `error`
    };

    struct Outcome {
        Kind kind = Kind::Rejected;
        FrameError error = FrameError::None;
        FrameHeader header;               // for every kind but GreetingReply
        size_t bytes = 0;                 // the frame data's length
        double decodeSeconds = 0;         // Frame and DecodeError
        std::optional<uint32_t> stamp;    // the picture's frame number, when it carries one
    };

    FrameReceiver() = default;
    FrameReceiver(const FrameReceiver&) = delete;
    FrameReceiver& operator=(const FrameReceiver&) = delete;

    // Tag 102. A header that was still waiting for its data is dropped.
    Outcome header(const std::optional<QByteArray>& payload);
    // Tag 101. Absent or without a waiting header it is a greeting reply; one
    // that follows a refused header is refused with it.
    Outcome sample(const std::optional<QByteArray>& payload);

    // A new connection: nothing is pending and decoding waits for a key frame.
    void restart();

    // The latest decoded picture in the framebuffer's byte order (blue, green,
    // red, unused: QImage::Format_RGB32); null before the first frame. Stays
    // valid until the next sample().
    const QImage& picture() const { return m_picture; }

private:
    enum class Pending { Nothing, Header, Refused };

    Outcome decode(const QByteArray& data);

    mtDecoder m_decoder;
    Array<Array<unsigned char> > m_packets;
    QImage m_picture;
    Pending m_pending = Pending::Nothing;
    FrameHeader m_header;
    FrameError m_refusal = FrameError::None;
    // The top stripe's decoder starts over whenever its size changes, and
    // only a key frame (which carries the stream's headers) starts a stream.
    bool m_needKeyFrame = true;
    int m_streamWidth = 0;
    int m_streamTopHeight = 0;
};
