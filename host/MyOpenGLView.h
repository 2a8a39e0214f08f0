// The live preview of the virtual display in the host window.
#pragma once

#include <QOpenGLWidget>

#include <cstdint>
#include <vector>

class QOpenGLFunctions_2_1;

class MyOpenGLView : public QOpenGLWidget {
    Q_OBJECT

public:
    explicit MyOpenGLView(QWidget* parent = nullptr);
    ~MyOpenGLView() override;

    // Main thread, from the frame loop: uploads one frame and schedules a
    // repaint. Pixels are 32-bit words with red in bits 16-23, green 8-15 and
    // blue 0-7; rows lie lineSize bytes apart. The pixels are copied before
    // the call returns. A frame that arrives before the view has its OpenGL
    // context is kept and shown once it has one. A frame with no pixels, a
    // size of 0, a stride shorter than a row or not a whole number of pixels
    // is refused and the previous picture stays.
    void drawImage(const void* pixels, int32_t width, int32_t height, int32_t lineSize);

    // The preview texture (0: none yet) and the size of the frame in it.
    uint32_t GLTextureID = 0;
    int32_t texWidth = 0;
    int32_t texHeight = 0;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void upload(const void* pixels, int32_t width, int32_t height, int32_t lineSize);
    void releaseTexture();

    QOpenGLFunctions_2_1* gl = nullptr;
    int32_t maxTextureSize = 0;

    // A frame handed over before initializeGL, with its geometry.
    std::vector<uint8_t> pendingFrame;
    int32_t pendingWidth = 0;
    int32_t pendingHeight = 0;
    int32_t pendingLineSize = 0;
};
