// SPDX-License-Identifier: GPL-3.0-or-later
// The host window's part for browser viewers: the QR code of the pairing URL
// for the address chosen in a menu, the URL as text (wrapped anywhere, for
// a token has no spaces) with a button that copies it, and the public key's
// fingerprint, which the browser's certificate viewer lets the user compare.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class WebViewerServer;

class PairingPanel final : public QWidget {
    Q_OBJECT

public:
    explicit PairingPanel(QWidget* parent = nullptr);

    // Shows the server's URLs, and follows them as tokens change.
    void setServer(WebViewerServer* server);
    // Shows why there is no page to pair with.
    void showUnavailable(const QString& reason);

    QComboBox* addresses;
    QLabel* code;
    QLabel* heading;
    QPlainTextEdit* url;
    QPushButton* copy;
    QPlainTextEdit* fingerprint;

private:
    void refresh();
    void showSelected();

    WebViewerServer* m_server = nullptr;
};
