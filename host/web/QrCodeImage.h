// SPDX-License-Identifier: GPL-3.0-or-later
// A QR code as a picture, for a phone's or tablet's camera.
#pragma once

#include <QImage>
#include <QString>

// Black modules on white with the standard four-module quiet zone, each
// module `scale` pixels wide; a null image when the text does not fit.
QImage QrCodeImage(const QString& text, int scale);
