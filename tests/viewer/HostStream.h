// SPDX-License-Identifier: GPL-3.0-or-later
// The host's side of a frame, for the viewer's tests: frames encoded with a
// striped encoder of their own and sent as the frame loop sends them, a
// tag-102 header text and a tag-101 payload of both stripes joined.
#pragma once

#include "TestPicture.h"
#include "VideoCoder.h"

#include <QByteArray>

#include <vector>

struct HostFrame {
    QByteArray header;
    QByteArray data;
    int keyFrame = 0;
};

// A framebuffer-layout picture (blue, green, red, unused; rows padded).
struct HostPicture {
    int width;
    int height;
    int lineSize;
    std::vector<unsigned char> bytes;

    HostPicture(int w, int h, int index = 0) : width(w), height(h), lineSize(w * 4 + 32), bytes(size_t(lineSize) * h)
    {
        DrawTestPicture(bytes.data(), width, height, lineSize, index);
    }
    unsigned char* pixel(int x, int y) { return bytes.data() + size_t(y) * lineSize + 4 * size_t(x); }
};

class HostStream {
public:
    HostFrame encode(HostPicture& picture, int fps = 30)
    {
        HostFrame frame;
        enc.Enc(picture.bytes.data(), picture.lineSize, picture.width, picture.height, packets, frame.keyFrame);
        frame.header = QByteArray::number(picture.width) + ',' + QByteArray::number(picture.height) + ',' +
                       QByteArray::number(frame.keyFrame) + ',' + QByteArray::number(fps) + ',' +
                       QByteArray::number(packets.data[0].length);
        frame.data = QByteArray(reinterpret_cast<const char*>(packets.data[0].data), packets.data[0].length);
        frame.data.append(reinterpret_cast<const char*>(packets.data[1].data), packets.data[1].length);
        return frame;
    }
    HostFrame encode(int width, int height, int index = 0)
    {
        HostPicture picture(width, height, index);
        return encode(picture);
    }

private:
    mtEncoder enc;
    Array<Array<unsigned char> > packets;
};
