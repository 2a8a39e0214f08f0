// SPDX-License-Identifier: GPL-3.0-or-later
// A test of the host's own window in this process, driven as a user drives
// it, with platformd (drawing the synthetic desktop) and the viewers as real
// processes.
#pragma once

#include "E2eSystem.h"
#include "PictureChecks.h"
#include "qt_test_support.h"

#include "MainWindow.h"
#include "NetController.h"
#include "UIMainDialog.h"
#include "ViewerApprovals.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSettings>
#include <QTableView>
#include <QTest>

#include <memory>
#include <set>
#include <string>

// Types into the window's address field and ends the editing with Return,
// which starts a connection attempt. The field takes keys again once the
// last editing's end has been handled.
inline void TypeViewerAddress(MainWindow& window, const QString& text)
{
    QLineEdit* field = window.addressField;
    ASSERT_TRUE(WaitUntil([&] { return field->isEnabled(); }, 5000));
    const size_t attempts = window.net->pendingConnections();
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(window.net->pendingConnections(), attempts + 1) << "typing " << text.toStdString() << " started nothing";
}

// A click on a row of the resolution table: the resolution change.
inline void ClickResolutionRow(MainWindow& window, int row)
{
    QTableView* table = window.resolutionTable;
    table->scrollTo(table->model()->index(row, 0));
    const QRect cell = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
}

class HostWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        system.startPlatformd(kE2eScene);
        ASSERT_FALSE(HasFailure());
        qputenv("SKERVALIN_PLATFORM_SOCKET", QByteArray::fromStdString(system.platformd->socketPath()));
    }

    void TearDown() override
    {
        // The window first: its driver connection and its viewers go with it.
        window.reset();
        qunsetenv("SKERVALIN_PLATFORM_SOCKET");
    }

    // Opens the window as the program does, with the resolution row and the
    // viewers allowed by an earlier run.
    void openWindow(int row, const QStringList& allowed = {})
    {
        QSettings defaults(kUserDefaultsOrganization, kUserDefaultsApplication);
        defaults.clear();
        defaults.setValue(kResolutionIndexKey, QString::number(row));
        defaults.setValue(ViewerApprovals::kAllowedViewersKey, allowed);
        defaults.sync();
        window = std::make_unique<MainWindow>();
        window->awake();
        window->resize(1000, 620);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void typeAddress(const QString& text) { TypeViewerAddress(*window, text); }

    // What the viewers table shows, one text per row.
    std::multiset<std::string> viewersShown() const
    {
        std::multiset<std::string> shown;
        const QAbstractItemModel* model = window->viewersTable->model();
        for (int row = 0; model && row < model->rowCount(); ++row)
            shown.insert(model->index(row, 0).data().toString().toStdString());
        return shown;
    }

    bool waitForViewersShown(const std::multiset<std::string>& expected, int milliseconds = 15000)
    {
        return WaitUntil([&] { return viewersShown() == expected; }, milliseconds);
    }

    TestSystem system;
    std::unique_ptr<MainWindow> window;  // goes first
};
