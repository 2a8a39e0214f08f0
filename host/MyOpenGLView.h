// SPDX-License-Identifier: GPL-3.0-or-later
// The live preview of the virtual display in the host window: a window of
// its own, placed in the host window by a window container. A repaint then
// draws and presents the preview's rectangle alone; an OpenGL widget would
// make Qt compose the whole host window with OpenGL on every repaint, which
// with OpenGL drawn on the CPU costs some 20 ms a repaint.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLWindow>

#include <cstdint>

#include "PreviewPicture.h"

class QOpenGLFunctions_2_1;

class MyOpenGLView : public QOpenGLWindow {
    Q_OBJECT

public:
    explicit MyOpenGLView(QWindow* parent = nullptr);
    ~MyOpenGLView() override;

    // Main thread, from the frame loop, after the viewers have the frame:
    // takes one frame and schedules a repaint. Pixels are 32-bit words with
    // red in bits 16-23, green 8-15 and blue 0-7; rows lie lineSize bytes
    // apart. The frame is reduced to the view's size (never enlarged) and
    // copied before the call returns; the upload and the drawing wait for the
    // next paint, so frames that come faster than the screen shows them, or
    // while the window is hidden or minimized, cost no OpenGL work. A frame
    // with no pixels, a size of 0, a stride shorter than a row or not a whole
    // number of pixels is refused and the previous picture stays.
    void drawImage(const void* pixels, int32_t width, int32_t height, int32_t lineSize);

    // Main thread, from the frame loop: whether a frame handed over now
    // would be shown at the next paint. When not (the window is hidden, or
    // the last picture is not painted yet, or painting is paced), the view
    // asks for the frame then shown with frameWanted once it would be: the
    // reduction is then made only for pictures that are painted.
    bool wantsFrame();
    // Milliseconds between repaints at the least; 0 when OpenGL is drawn on
    // a graphics card, which shows each frame the screen can.
    int repaintInterval() const { return paintInterval; }

    // The picture as the next paint shows it, drawn into an offscreen
    // framebuffer of the view's backing size; null before the view first
    // showed. Uploads a picture not uploaded yet, as a paint would.
    QImage grabFramebuffer();

signals:
    void frameWanted();

public:

    // The preview texture (0: none yet) and the size of the picture in it.
    uint32_t GLTextureID = 0;
    int32_t texWidth = 0;
    int32_t texHeight = 0;
    // Pictures uploaded since the view was made, for the tests that show
    // a hidden view does no OpenGL work.
    uint64_t uploads = 0;

protected:
    void initializeGL() override;
    void paintGL() override;
    void exposeEvent(QExposeEvent* event) override;

private:
    void upload();
    void releaseTexture();
    bool shown() const;
    // A repaint no sooner than paintInterval after the last one.
    void schedulePaint();
    bool paintDue() const;
    // frameWanted once a frame would be shown, if one was missed.
    void askLater();

    QOpenGLFunctions_2_1* gl = nullptr;
    int32_t maxTextureSize = 0;

    // The last frame, reduced; `pictureChanged` until it is uploaded.
    PreviewPicture picture;
    bool pictureChanged = false;

    // With OpenGL drawn on the CPU even a small repaint costs several
    // milliseconds of CPU, so the picture is then shown a few times a
    // second only.
    int paintInterval = 0;  // milliseconds
    QElapsedTimer lastPaint;
    bool paintScheduled = false;
    bool frameMissed = false;
    bool askScheduled = false;
};
