// SPDX-License-Identifier: GPL-3.0-or-later
#include "MyOpenGLView.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_1>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>
#include <QTimer>
#include <QtDebug>

#include <algorithm>

namespace {

QSurfaceFormat previewFormat()
{
    // Fixed-function drawing with rectangle textures needs a compatibility
    // context.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    return format;
}

// Origin at the top-left corner, y growing downwards, one unit per backing
// pixel, so that a frame's first row lands at the top.
void Enable2D(QOpenGLFunctions_2_1* gl, int32_t width, int32_t height)
{
    gl->glViewport(0, 0, width, height);
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
    gl->glScalef(1.0f, -1.0f, 1.0f);
    gl->glOrtho(0, width, 0, height, -100, 100);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    gl->glEnable(GL_BLEND);
    gl->glDisable(GL_CULL_FACE);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_LIGHTING);
}

// Measured with Mesa's llvmpipe: a repaint of the preview costs about 2 ms
// on this thread and 5 to 8 ms of CPU time over llvmpipe's threads, most of
// it waking them, whatever the picture. Five a second keep the preview near
// 5 % of a core however fast the frames come.
constexpr int kSoftwarePaintInterval = 200;

bool drawsOnTheCpu(QOpenGLFunctions_2_1* gl)
{
    const auto* renderer = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER));
    const QByteArray name = renderer ? QByteArray(renderer).toLower() : QByteArray();
    return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("software");
}

bool validFrame(const void* pixels, int32_t width, int32_t height, int32_t lineSize)
{
    return pixels && width > 0 && height > 0 && lineSize % 4 == 0 &&
           lineSize / 4 >= width;
}

} // namespace

MyOpenGLView::MyOpenGLView(QWindow* parent) : QOpenGLWindow(NoPartialUpdate, parent)
{
    setFormat(previewFormat());
}

MyOpenGLView::~MyOpenGLView()
{
    releaseTexture();
}

// Inside the host window the view stays exposed while that window is
// minimized: X keeps a child window mapped, only not viewable.
bool MyOpenGLView::shown() const
{
    const QWindow* top = this;
    while (top->parent())
        top = top->parent();
    return isExposed() && top->isVisible() && !(top->windowStates() & Qt::WindowMinimized);
}

void MyOpenGLView::drawImage(const void* pixels, int32_t width, int32_t height,
                             int32_t lineSize)
{
    if (!validFrame(pixels, width, height, lineSize)) {
        qWarning("Preview: refused a frame of %d x %d with %d bytes per row", width,
                 height, lineSize);
        return;
    }
    // A view not laid out yet has no size to reduce to: the frame is kept
    // whole until the next one.
    const qreal ratio = devicePixelRatio();
    const bool sized = this->width() > 0 && this->height() > 0;
    picture.take(pixels, width, height, lineSize, sized ? int32_t(this->width() * ratio) : width,
                 sized ? int32_t(this->height() * ratio) : height);
    pictureChanged = true;
    // A hidden view is painted when it shows again, with the last picture.
    if (shown())
        schedulePaint();
}

bool MyOpenGLView::paintDue() const
{
    return !lastPaint.isValid() || lastPaint.elapsed() >= paintInterval;
}

bool MyOpenGLView::wantsFrame()
{
    if (shown() && !pictureChanged && !paintScheduled && paintDue())
        return true;
    frameMissed = true;
    askLater();
    return false;
}

void MyOpenGLView::askLater()
{
    // Hidden: showing asks again. Picture not painted yet: painting does.
    if (askScheduled || !shown() || pictureChanged)
        return;
    askScheduled = true;
    const qint64 wait = lastPaint.isValid() ? paintInterval - lastPaint.elapsed() : 0;
    QTimer::singleShot(int(std::max<qint64>(wait, 0)), Qt::PreciseTimer, this, [this] {
        askScheduled = false;
        if (!frameMissed || !shown() || pictureChanged)
            return;
        frameMissed = false;
        emit frameWanted();
    });
}

void MyOpenGLView::exposeEvent(QExposeEvent* event)
{
    QOpenGLWindow::exposeEvent(event);
    if (frameMissed)
        askLater();
}

void MyOpenGLView::schedulePaint()
{
    if (paintScheduled)
        return;
    const qint64 wait = lastPaint.isValid() ? paintInterval - lastPaint.elapsed() : 0;
    if (wait <= 0) {
        update();
        return;
    }
    paintScheduled = true;
    QTimer::singleShot(int(wait), Qt::PreciseTimer, this, [this] {
        paintScheduled = false;
        if (shown())
            update();
    });
}

void MyOpenGLView::initializeGL()
{
    QOpenGLContext* context = this->context();
    gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_1>(context);
    const bool rectangles = context->format().version() >= qMakePair(3, 1) ||
                            context->hasExtension("GL_ARB_texture_rectangle");
    if (!gl || !rectangles) {
        qWarning("No OpenGL pixel format");
        gl = nullptr;
        return;
    }
    connect(context, &QOpenGLContext::aboutToBeDestroyed, this,
            &MyOpenGLView::releaseTexture,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    gl->glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &maxTextureSize);
    paintInterval = drawsOnTheCpu(gl) ? kSoftwarePaintInterval : 0;
    // A context made anew (the view's surface was made again) has no texture.
    pictureChanged = !picture.pixels.empty();
}

// Apple's texture-range, storage-hint and client-storage extensions, which let
// the driver read straight from the caller's memory, do not exist here: GL
// copies the pixels during the upload, which is why the picture is reduced
// to the view's size first. Paint time, context current.
void MyOpenGLView::upload()
{
    pictureChanged = false;
    const int32_t width = picture.width;
    const int32_t height = picture.height;
    if (width > maxTextureSize || height > maxTextureSize) {
        qWarning("Preview: a frame of %d x %d exceeds the texture limit of %d", width,
                 height, maxTextureSize);
        return;
    }

    const bool sameSize = GLTextureID != 0 && width == texWidth && height == texHeight;
    if (!sameSize) {
        if (GLTextureID != 0)
            gl->glDeleteTextures(1, &GLTextureID);
        gl->glGenTextures(1, &GLTextureID);
    }
    texWidth = width;
    texHeight = height;

    gl->glEnable(GL_TEXTURE_RECTANGLE);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, GLTextureID);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // In memory each pixel is blue, green, red, unused: exactly BGRA read as
    // bytes, which lets the driver take the rows as they are.
    if (sameSize) {
        gl->glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, width, height, GL_BGRA,
                            GL_UNSIGNED_INT_8_8_8_8_REV, picture.pixels.data());
    } else {
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl->glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, width, height, 0, GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, picture.pixels.data());
    }
    ++uploads;
}

void MyOpenGLView::paintGL()
{
    if (!gl)
        return;
    lastPaint.start();
    if (pictureChanged)
        upload();
    gl->glClearColor(0.25f, 0.25f, 0.25f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    if (GLTextureID == 0)
        return;

    const qreal ratio = devicePixelRatio();
    const int32_t width = int32_t(this->width() * ratio);
    const int32_t height = int32_t(this->height() * ratio);
    Enable2D(gl, width, height);

    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_TEXTURE_2D);
    gl->glEnable(GL_TEXTURE_RECTANGLE);
    gl->glBindTexture(GL_TEXTURE_RECTANGLE, GLTextureID);
    gl->glColor3f(1.0f, 1.0f, 1.0f);

    const float scale = std::min(float(double(width) / texWidth),
                                 float(double(height) / texHeight));
    const float x = (width - texWidth * scale) * 0.5f;
    const float y = (height - texHeight * scale) * 0.5f;
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    gl->glTranslatef(x, y, 0.0f);
    gl->glScalef(scale, scale, 1.0f);

    // The unused top byte of each pixel lands in the texture's alpha; keep it
    // out of the surface, whose alpha the window system may show.
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    gl->glBegin(GL_QUADS);
    gl->glTexCoord2f(0, 0);
    gl->glVertex3f(0, 0, -1);
    gl->glTexCoord2f(texWidth, 0);
    gl->glVertex3f(texWidth, 0, -1);
    gl->glTexCoord2f(texWidth, texHeight);
    gl->glVertex3f(texWidth, texHeight, -1);
    gl->glTexCoord2f(0, texHeight);
    gl->glVertex3f(0, texHeight, -1);
    gl->glEnd();
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (frameMissed)
        askLater();
}

QImage MyOpenGLView::grabFramebuffer()
{
    if (!isValid())
        return {};
    makeCurrent();
    QImage image;
    {
        QOpenGLFramebufferObject target(size() * devicePixelRatio());
        target.bind();
        paintGL();
        image = target.toImage();
        target.release();
    }
    doneCurrent();
    return image;
}

// Runs from the destructor and when the context goes away (the view's
// surface was destroyed, as when it moves to another window): the texture
// belongs to that context.
void MyOpenGLView::releaseTexture()
{
    if (!gl)
        return;
    makeCurrent();
    if (GLTextureID != 0)
        gl->glDeleteTextures(1, &GLTextureID);
    GLTextureID = 0;
    texWidth = 0;
    texHeight = 0;
    gl = nullptr;
    doneCurrent();
    disconnect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
               &MyOpenGLView::releaseTexture);
}
