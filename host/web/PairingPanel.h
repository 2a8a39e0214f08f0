// The host window's part for browser viewers: the QR code of the pairing URL
// for the address chosen in a menu, the URL as text and the certificate's
// fingerprint, which the browser's warning lets the user compare.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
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
    QLabel* url;
    QLabel* fingerprint;

private:
    void refresh();
    void showSelected();

    WebViewerServer* m_server = nullptr;
};
