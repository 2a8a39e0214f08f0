// SPDX-License-Identifier: GPL-3.0-or-later
// The main window, built in code: it creates the controller, the preview and
// the connection manager, lays out the controls and binds them.
#pragma once

#include <QWidget>

#include <memory>

class BrowserViewerKeys;
class MyOpenGLView;
class NetController;
class PairingPanel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class UIMainDialog;
class WebViewerServer;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Wakes the connection manager, the preview and the controller, in that
    // order, as loading the window does.
    void awake();

    UIMainDialog* controller;
    MyOpenGLView* preview;
    // The preview's place among the window's widgets.
    QWidget* previewBox;
    QTableView* resolutionTable;
    QLabel* statusText;
    QCheckBox* displaySwitch;
    QPushButton* websiteButton;
    QLineEdit* addressField;
    QTableView* viewersTable;
    // Viewers found on the network: waiting ones and allowed ones.
    QTableView* approvalsTable;
    QPushButton* allowButton;
    QPushButton* forgetButton;
    std::unique_ptr<NetController> net;
    // Browser viewers: the paired browsers, the page's server, and the QR code.
    std::unique_ptr<BrowserViewerKeys> browserKeys;
    std::unique_ptr<WebViewerServer> web;
    PairingPanel* pairing;
};

// The application's main function: the window, then the event loop until the
// window closes.
int ApplicationMain(int argc, char** argv);
