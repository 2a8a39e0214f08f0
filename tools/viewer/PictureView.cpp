// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

QRectF FittedRect(QSize picture, QSize widget)
{
    if (picture.isEmpty() || widget.isEmpty())
        return {};
    const QSizeF size = QSizeF(picture).scaled(QSizeF(widget), Qt::KeepAspectRatio);
    return {(widget.width() - size.width()) / 2, (widget.height() - size.height()) / 2, size.width(), size.height()};
}

std::optional<QPointF> PicturePoint(QPointF point, QRectF fitted, QSize picture, bool clamp)
{
    if (fitted.isEmpty() || picture.isEmpty())
        return std::nullopt;
    double x = (point.x() - fitted.x()) * picture.width() / fitted.width();
    double y = (point.y() - fitted.y()) * picture.height() / fitted.height();
    const bool inside = x >= 0 && y >= 0 && x < picture.width() && y < picture.height();
    if (!inside && !clamp)
        return std::nullopt;
    x = std::clamp(x, 0.0, picture.width() - 1.0);
    y = std::clamp(y, 0.0, picture.height() - 1.0);
    return QPointF(x, y);
}

PictureView::PictureView(const QImage& picture, std::function<void(const OutgoingMessage&)> send, QWidget* parent)
    : QWidget(parent), m_picture(picture), m_send(std::move(send))
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 90);
}

QSize PictureView::sizeHint() const { return {960, 540}; }

void PictureView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_picture.isNull()) {
        painter.setPen(Qt::gray);
        painter.drawText(rect(), Qt::AlignCenter, tr("Waiting for the host"));
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(FittedRect(m_picture.size(), size()), m_picture);
}

bool PictureView::moveTo(QPointF position, bool drag, bool clamp)
{
    const auto point = PicturePoint(position, FittedRect(m_picture.size(), size()), m_picture.size(), clamp);
    if (!point)
        return false;
    m_send(MouseMoveMessage(point->x(), point->y(), drag, true));
    return true;
}

void PictureView::mouseMoveEvent(QMouseEvent* event)
{
    // Held buttons keep the pointer on the picture, as a finger dragged off
    // a tablet's edge would stay at that edge.
    const bool held = event->buttons() & (Qt::LeftButton | Qt::RightButton);
    moveTo(event->position(), event->buttons() & Qt::LeftButton, held);
}

void PictureView::mousePressEvent(QMouseEvent* event)
{
    const Qt::MouseButton button = event->button();
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    if (!moveTo(event->position(), false, false))
        return;
    m_send(BareMessage(button == Qt::LeftButton ? TagLeftDown : TagRightDown));
}

// The host counts clicks from the time between button-ups: the second press
// of a double click is a plain press.
void PictureView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void PictureView::mouseReleaseEvent(QMouseEvent* event)
{
    const Qt::MouseButton button = event->button();
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    moveTo(event->position(), false, true);
    m_send(BareMessage(button == Qt::LeftButton ? TagLeftUp : TagRightUp));
}

void PictureView::wheelEvent(QWheelEvent* event)
{
    // The host posts delta x -0.5 as pixels: a wheel notch (120) becomes 30
    // pixels, in the direction the wheel turned.
    const QPoint pixels = event->pixelDelta();
    const QPointF delta = !pixels.isNull() ? QPointF(pixels) * -2.0 : QPointF(event->angleDelta()) * -0.5;
    if (!delta.isNull())
        m_send(ScrollMessage(delta.x(), delta.y()));
    event->accept();
}

void PictureView::keyPressEvent(QKeyEvent* event)
{
    if (const auto code = KeyCodeForQtKey(event->key())) {
        if (!event->isAutoRepeat())
            m_send(KeyCodeMessage(true, *code));
    } else if (const auto name = KeyNameForQtKey(event->key(), event->text())) {
        m_send(KeyNameMessage(*name));
    }
    event->accept();
}

void PictureView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat())
        return;
    if (const auto code = KeyCodeForQtKey(event->key()))
        m_send(KeyCodeMessage(false, *code));
    event->accept();
}
