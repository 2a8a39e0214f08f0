// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerWindow.h"

#include "PictureView.h"
#include "Viewer.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>

ViewerWindow::ViewerWindow(Viewer& viewer) : m_viewer(viewer)
{
    m_view = new PictureView(viewer.picture(), [&viewer](const OutgoingMessage& message) { viewer.send(message); });
    setCentralWidget(m_view);

    QToolBar* tools = addToolBar(tr("Stream"));
    tools->setFocusPolicy(Qt::NoFocus);
    QAction* slower = tools->addAction(tr("Slower"));
    slower->setToolTip(tr("Ask the host for one frame a second less"));
    connect(slower, &QAction::triggered, this, [&viewer] { viewer.send(BareMessage(TagFpsDown)); });
    QAction* faster = tools->addAction(tr("Faster"));
    faster->setToolTip(tr("Ask the host for one frame a second more"));
    connect(faster, &QAction::triggered, this, [&viewer] { viewer.send(BareMessage(TagFpsUp)); });
    QAction* snapshot = tools->addAction(tr("Snapshot"));
    connect(snapshot, &QAction::triggered, this, &ViewerWindow::saveSnapshot);

    m_stats = new QLabel;
    m_stats->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(m_stats, 1);

    connect(&viewer, &Viewer::pictureChanged, m_view, qOverload<>(&QWidget::update));
    connect(&viewer, &Viewer::connectionChanged, this, &ViewerWindow::updateTitle);
    connect(&viewer, &Viewer::statsLine, m_stats, &QLabel::setText);
    updateTitle();
    m_view->setFocus();
}

void ViewerWindow::updateTitle()
{
    const QString state = m_viewer.isConnected() ? tr("connected to %1").arg(m_viewer.peer()) : tr("waiting");
    setWindowTitle(tr("%1 — port %2 — %3").arg(m_viewer.name()).arg(m_viewer.port()).arg(state));
}

void ViewerWindow::saveSnapshot()
{
    // With --snapshot the place is known; otherwise ask.
    if (m_viewer.hasSnapshotPath()) {
        m_viewer.writeSnapshot();
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, tr("Save snapshot"), QStringLiteral("snapshot.png"),
                                                      tr("PNG pictures (*.png)"));
    if (!path.isEmpty())
        m_viewer.writeSnapshot(path);
}
