// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindow.h"

#include <Foundation/NSLog.h>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "BrowserViewerKeys.h"
#include "MyOpenGLView.h"
#include "NetController.h"
#include "PairingPanel.h"
#include "MediaTime.h"
#include "PlatformLauncher.h"
#include "RemotesTableModel.h"
#include "ResolutionTable.h"
#include "TerminationSignals.h"
#include "UIMainDialog.h"
#include "ViewerApprovals.h"
#include "ViewerApprovalsTable.h"
#include "WebViewerServer.h"
#include "WebViewerSession.h"

#include <Foundation/NSLog.h>

// Builds the host window and runs the application around it. The constructor creates the
// controller, the preview, the connection manager and the browser server, then wires them to the
// widgets. A separate call to awake wakes the connection manager and the controller and tries to
// start the browser server, which is joined to the controller and the viewers table only if it
// started. ApplicationMain keeps the order of application object, platformd, window and event
// loop, and leaving it takes them down in reverse.
MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent),
      controller(new UIMainDialog(this)),
      preview(new MyOpenGLView),
      // Owns the preview from here on.
      previewBox(QWidget::createWindowContainer(preview, this)),
      resolutionTable(new QTableView(this)),
      statusText(new QLabel(this)),
      displaySwitch(new QCheckBox(tr("Virtual display on"), this)),
      websiteButton(new QPushButton(tr("Web site"), this)),
      addressField(new QLineEdit(this)),
      viewersTable(new QTableView(this)),
      approvalsTable(new QTableView(this)),
      allowButton(new QPushButton(tr("Allow"), this)),
      forgetButton(new QPushButton(tr("Forget"), this)),
      net(std::make_unique<NetController>()),
      browserKeys(std::make_unique<BrowserViewerKeys>()),
      // Browsers' input goes where native viewers' messages go.
      web(std::make_unique<WebViewerServer>(*browserKeys,
                                            [](int tag, const char* data, int size) {
                                                // The global is looked up for each message instead
                                                // of capturing the controller, so a message that
                                                // arrives while no dialog is set is dropped.
                                                if (g_MainDialog) g_MainDialog->handleTag(tag, data, size);
                                            })),
      pairing(new PairingPanel(this))
{
    setWindowTitle(tr("Skervalin Host"));
    // The controller is the application's delegate.
    QApplication::setQuitOnLastWindowClosed(
        controller->applicationShouldTerminateAfterLastWindowClosed());
    // aboutToQuit comes as the event loop ends, while ApplicationMain still holds the window, so
    // the controller finishes its work before any part of the window is destroyed.
    connect(qApp, &QCoreApplication::aboutToQuit, controller,
            &UIMainDialog::applicationWillTerminate);

    BindResolutionTable(resolutionTable, controller);
    resolutionTable->verticalHeader()->hide();
    resolutionTable->horizontalHeader()->setStretchLastSection(true);

    // Set once by hand, because the signal connected below tells only of later changes. The
    // display switch is treated the same way.
    statusText->setText(controller->driverState);
    connect(controller, &UIMainDialog::driverStateChanged, statusText,
            [this] { statusText->setText(controller->driverState); });

    displaySwitch->setChecked(controller->bufferOn);
    connect(controller, &UIMainDialog::bufferOnChanged, displaySwitch,
            [this] { displaySwitch->setChecked(controller->bufferOn); });
    // The switch shows bufferOn, not its own toggling.
    connect(displaySwitch, &QCheckBox::clicked, controller, [this] {
        // The click has already flipped the box, so it is set back to what bufferOn says
        // afterwards. If the box was off and bufferOn stays false, the click shows on and the next
        // line returns it to off. Setting it from code emits no clicked, so this does not run
        // again.
        controller->SwitchDriver();
        displaySwitch->setChecked(controller->bufferOn);
    });

    connect(websiteButton, &QPushButton::clicked, controller, &UIMainDialog::gotoWebsite);

    addressField->setPlaceholderText(tr("Viewer address"));
    // editingFinished comes when the field loses focus as well as on Return, so the controller can
    // be handed the text without Return being pressed.
    connect(addressField, &QLineEdit::editingFinished, controller,
            [this] { controller->controlTextDidEndEditing(addressField); });

    // The connection manager fills and styles it when it wakes.
    net->setServicesTable(viewersTable);
    BindViewerApprovalsTable(approvalsTable, allowButton, forgetButton, net.get(), browserKeys.get());
    allowButton->setToolTip(tr("Let the selected viewer connect, now and whenever it is found"));
    forgetButton->setToolTip(tr("Disconnect the selected viewer and ask again next time"));

    previewBox->setMinimumSize(480, 300);
    previewBox->setFocusPolicy(Qt::StrongFocus);
    controller->view = this;
    controller->glView = preview;

    auto* status = new QHBoxLayout;
    status->addWidget(new QLabel(tr("Driver:"), this));
    status->addWidget(statusText, 1);

    auto* side = new QVBoxLayout;
    // The stretch factors 2, 1 and 1 of the three tables share out the height left by the fixed
    // rows: of 400 spare pixels, roughly 200 go here and 100 to each of the others.
    side->addWidget(resolutionTable, 2);
    side->addLayout(status);
    side->addWidget(displaySwitch);
    side->addWidget(new QLabel(tr("Connect to a viewer:"), this));
    side->addWidget(addressField);
    side->addWidget(new QLabel(tr("Viewers:"), this));
    side->addWidget(viewersTable, 1);
    side->addWidget(new QLabel(tr("Found on the network:"), this));
    // The switch is set outside the window; whoever sits here should still
    // see that anyone on the network may connect.
    if (ViewerApprovals::allowsEveryViewer()) {
        auto* notice = new QLabel(tr("Every viewer is allowed without asking (AllowAllViewers)."), this);
        notice->setWordWrap(true);
        side->addWidget(notice);
    }
    side->addWidget(approvalsTable, 1);
    auto* decisions = new QHBoxLayout;
    decisions->addWidget(allowButton);
    decisions->addWidget(forgetButton);
    side->addLayout(decisions);
    side->addWidget(websiteButton);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(side);
    layout->addWidget(previewBox, 1);
    auto* browsers = new QVBoxLayout;
    browsers->addWidget(pairing);
    browsers->addStretch(1);
    pairing->setFixedWidth(200);
    layout->addLayout(browsers);
}

// The body runs before the members are destroyed, so the controller's plain pointer is cleared
// while the server still exists. Members then go in reverse order of declaration, web before the
// browserKeys it refers to, and the child widgets go last.
MainWindow::~MainWindow()
{
    // The server goes before the controller, whose frame loop is done.
    controller->browserFrames = nullptr;
}

void MainWindow::awake()
{
    // Both are awake before the server starts, so no browser can reach a controller that is still
    // asleep.
    net->awakeFromNib();
    controller->awakeFromNib();
    QString error;
    // A server that fails to start does not stop the host: browserFrames is not set, no browser
    // rows are added, and the pairing panel shows the reason.
    if (web->start(error)) {
        controller->browserFrames = web.get();
        connect(web.get(), &WebViewerServer::pictureWanted, controller, &UIMainDialog::wakeFrameLoop);
        connect(web.get(), &WebViewerServer::browserViewersChanged, controller, &UIMainDialog::viewersChanged);
        pairing->setServer(web.get());
        // Who watches from a browser, beside the native viewers.
        RemotesTableModel* viewers = net->tableModel();
        viewers->setBrowserRows([this] {
            std::vector<RemotesTableModel::BrowserRow> rows;
            // Read once before the loop, so every session's paints are counted up to the same
            // moment.
            const double now = CACurrentMediaTime();
            for (const WebViewerSession* session : web->sessions())
                rows.push_back({session->name(), session->address(), session->paintsInSecondBefore(now)});
            return rows;
        });
        connect(web.get(), &WebViewerServer::browserViewersChanged, viewers, &RemotesTableModel::reloadData);
        // Paint rates change while the set of viewers stays the same, so browserViewersChanged
        // would not refresh them; the timer does so once a second.
        auto* rates = new QTimer(this);
        connect(rates, &QTimer::timeout, viewers, &RemotesTableModel::browserRatesChanged);
        rates->start(1000);
    } else {
        NSLog("Browser viewer page not served: %s", qPrintable(error));
        pairing->showUnavailable(error);
    }
}

int ApplicationMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The name of the desktop entry, so the desktop pairs window and entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.zerimstudio.Skervalin"));
    QuitOnTerminationSignals();
    // Outlives the window: a platformd of our own stops after the controller
    // has switched the displays off.
    skervalin::launcher::Launch platform = skervalin::launcher::EnsurePlatformd(skervalin::launcher::PlanForThisProcess());
    // A report is only logged, and the window opens whatever it says.
    if (!platform.report.empty())
        NSLog("%s", platform.report.c_str());
    // Declared after platform and app, so it is destroyed before both.
    MainWindow window;
    window.awake();
    window.resize(1200, 620);
    window.show();
    return app.exec();
}
