// SPDX-License-Identifier: GPL-3.0-or-later
// Shows the latest picture, fitted into the widget with its proportions kept,
// and turns the pointer, the wheel and the keys over it into input messages
// for the host, in the host's pixel coordinates.
#pragma once

#include "ViewerMessages.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

// Where a picture of `picture` pixels is drawn in a widget of `widget`
// pixels: as large as fits, centred.
QRectF FittedRect(QSize picture, QSize widget);
// The picture pixel under `point`; nullopt outside the picture unless
// `clamp`, which moves it to the nearest edge pixel instead.
std::optional<QPointF> PicturePoint(QPointF point, QRectF fitted, QSize picture, bool clamp);

class PictureView : public QWidget {
    Q_OBJECT

public:
    // `picture` is read at every paint; it must outlive the view.
    PictureView(const QImage& picture, std::function<void(const OutgoingMessage&)> send, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    // Tab belongs to the host, not to focus changes.
    bool focusNextPrevChild(bool) override { return false; }

private:
    // An absolute move to the pointer's picture pixel; false outside it.
    bool moveTo(QPointF position, bool drag, bool clamp);

    const QImage& m_picture;
    std::function<void(const OutgoingMessage&)> m_send;
};
