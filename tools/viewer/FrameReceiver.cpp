// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameReceiver.h"

#include "FrameStamp.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <chrono>
#include <string_view>

namespace {

// Whether the last Dec left a picture in this stripe's decoder.
bool StripeDecoded(VideoDecoder& decoder)
{
    Array<unsigned char*> planes;
    Array<int> lineSizes;
    decoder.GetYUV(planes, lineSizes);
    return planes.length > 0 && planes.data[0] != nullptr;
}

void Assign(Array<unsigned char>& packet, const char* bytes, int length)
{
    packet.clear();
    packet.append(reinterpret_cast<const unsigned char*>(bytes), length);
}

} // namespace

FrameReceiver::Outcome FrameReceiver::header(const std::optional<QByteArray>& payload)
{
    Outcome outcome;
    FrameHeader parsed;
    const std::string_view text = payload ? std::string_view(payload->constData(), payload->size()) : std::string_view();
    outcome.error = ParseFrameHeader(text, parsed);
    if (outcome.error != FrameError::None) {
        m_pending = Pending::Refused;
        m_refusal = outcome.error;
        return outcome;
    }
    m_pending = Pending::Header;
    m_header = parsed;
    outcome.kind = Kind::HeaderAccepted;
    outcome.header = parsed;
    return outcome;
}

FrameReceiver::Outcome FrameReceiver::sample(const std::optional<QByteArray>& payload)
{
    Outcome outcome;
    if (!payload || m_pending == Pending::Nothing) {
        // An absent payload never belongs to a frame: a pending header keeps
        // waiting for its data.
        outcome.kind = Kind::GreetingReply;
        return outcome;
    }
    const Pending pending = m_pending;
    m_pending = Pending::Nothing;
    outcome.header = m_header;
    outcome.bytes = static_cast<size_t>(payload->size());
    if (pending == Pending::Refused) {
        outcome.error = m_refusal;
        return outcome;
    }
    outcome.error = CheckFramePayload(m_header, outcome.bytes);
    if (outcome.error != FrameError::None)
        return outcome;

    const int topHeight = TopStripeHeight(m_header.height);
    if (m_header.width != m_streamWidth || topHeight != m_streamTopHeight) {
        m_streamWidth = m_header.width;
        m_streamTopHeight = topHeight;
        m_needKeyFrame = true;
    }
    if (m_needKeyFrame && m_header.keyFrame == 0) {
        outcome.kind = Kind::Skipped;
        return outcome;
    }
    m_needKeyFrame = false;
    const Outcome decoded = decode(*payload);
    outcome.kind = decoded.kind;
    outcome.decodeSeconds = decoded.decodeSeconds;
    outcome.stamp = decoded.stamp;
    return outcome;
}

FrameReceiver::Outcome FrameReceiver::decode(const QByteArray& data)
{
    const FrameHeader& h = m_header;
    if (m_picture.width() != h.width || m_picture.height() != h.height) {
        m_picture = QImage(h.width, h.height, QImage::Format_RGB32);
        m_picture.fill(Qt::black);
    }
    m_packets.clear();
    m_packets.resize(2);
    m_packets.length = 2;
    Assign(m_packets.data[0], data.constData(), h.topLength);
    Assign(m_packets.data[1], data.constData() + h.topLength, static_cast<int>(data.size()) - h.topLength);

    const auto start = std::chrono::steady_clock::now();
    m_decoder.Dec(m_packets, h.width, h.height, m_picture.bits(), static_cast<int>(m_picture.bytesPerLine()));
    Outcome outcome;
    outcome.decodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool whole = StripeDecoded(m_decoder.decoders[0]) && StripeDecoded(m_decoder.decoders[1]);
    outcome.kind = whole ? Kind::Frame : Kind::DecodeError;
    if (whole)
        outcome.stamp = FrameStampRead(m_picture.constBits(), static_cast<int>(m_picture.bytesPerLine()),
                                       m_picture.width(), m_picture.height());
    return outcome;
}

void FrameReceiver::restart()
{
    m_pending = Pending::Nothing;
    m_needKeyFrame = true;
}
