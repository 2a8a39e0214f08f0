// SPDX-License-Identifier: GPL-3.0-or-later
// A PipeWire consumer of one video node: it offers exactly W x H in a 32-bit
// blue-green-red format and hands each buffer that carries pixels, and each
// cursor update, to its sink. A screen cast of a virtual monitor takes the
// consumer's size as the monitor's mode, so `resize` resizes the monitor.
//
// Shared-memory buffers only: a compositor without a GPU has nothing else,
// and the frame goes to the CPU anyway.
#pragma once

#include "SceneSource.h"

#include <cstdint>
#include <memory>
#include <string>

struct PipeWireFrame {
    const uint8_t* pixels;  // blue, green, red, and unused or alpha
    int width;
    int height;
    int stride;
};

struct PipeWireCursor {
    bool visible = false;
    int x = 0;  // the hot spot, in the picture's pixels
    int y = 0;
    // A new image came with this update (premultiplied, as SceneCursorImage says).
    const SceneCursorImage* image = nullptr;
};

class PipeWireStream {
public:
    class Sink {
    public:
        // PipeWire's thread, for every buffer with pixels: the whole picture.
        virtual void frameArrived(const PipeWireFrame& frame) = 0;
        // PipeWire's thread: the pointer moved, changed its image, or went.
        virtual void cursorChanged(const PipeWireCursor& cursor) = 0;
        // PipeWire's thread, once: the stream failed or the producer went.
        virtual void streamEnded(const std::string& reason) = 0;

    protected:
        ~Sink() = default;
    };

    // Connects to node `node` of the PipeWire daemon of XDG_RUNTIME_DIR;
    // nullptr with the reason. Frames come once the producer agrees.
    static std::unique_ptr<PipeWireStream> Connect(uint32_t node, int width, int height, Sink& sink,
                                                   std::string& error);
    // Disconnects; the sink is not called once this returns.
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Any thread. Offers W x H instead; frames of the new size follow.
    bool resize(int width, int height, std::string& error);

    // Any thread: the size both sides agreed on; 0 x 0 until then.
    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };
    Size negotiated() const;

    struct State;

private:
    explicit PipeWireStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
