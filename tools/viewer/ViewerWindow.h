// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's window: the picture, a tool bar for the host's frame rate and
// a snapshot, and the connection and stats in the status bar.
#pragma once

#include <QMainWindow>

class PictureView;
class QLabel;
class Viewer;

class ViewerWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit ViewerWindow(Viewer& viewer);

    PictureView* view() const { return m_view; }

private:
    void updateTitle();
    void saveSnapshot();

    Viewer& m_viewer;
    PictureView* m_view;
    QLabel* m_stats;
};
