// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerApprovalsTable.h"

#include <QConcatenateTablesProxyModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>

#include "BrowserViewerKeys.h"
#include "NetController.h"
#include "ViewerApprovals.h"

namespace {

// The selected row, or -1.
int SelectedRow(QTableView* table)
{
    QModelIndexList rows = table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

} // namespace

void BindViewerApprovalsTable(QTableView* table, QPushButton* allow, QPushButton* forget, NetController* net,
                              BrowserViewerKeys* browsers)
{
    ViewerApprovals* approvals = net->approvals();
    // Native viewers' rows first, then the browsers': one list to decide on.
    auto* rows = new QConcatenateTablesProxyModel(table);
    rows->addSourceModel(approvals);
    if (browsers) rows->addSourceModel(browsers);
    table->setModel(rows);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    // A row past the native viewers' is a browser's, counted from there.
    auto browserRow = [approvals](int row) { return row - approvals->rowCount(); };
    // Rows come and go with the network; the buttons follow whatever is
    // selected after each change.
    auto follow = [table, allow, forget, approvals] {
        int row = SelectedRow(table);
        allow->setEnabled(row >= 0 && approvals->isWaitingAt(row));
        forget->setEnabled(row >= 0 && !approvals->isWaitingAt(row));
    };
    follow();
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table, follow);
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, table, follow);
    QObject::connect(rows, &QAbstractItemModel::rowsRemoved, table, follow);

    // The name is read at the click, so a row that moved meanwhile is still
    // the one the user sees selected.
    QObject::connect(allow, &QPushButton::clicked, table, [table, approvals, net] {
        int row = SelectedRow(table);
        if (row >= 0 && approvals->isWaitingAt(row)) net->allowViewer(approvals->nameAt(row));
    });
    QObject::connect(forget, &QPushButton::clicked, table, [table, approvals, net, browsers, browserRow] {
        int row = SelectedRow(table);
        if (row < 0 || approvals->isWaitingAt(row)) return;
        if (row < approvals->rowCount()) return net->revokeViewer(approvals->nameAt(row));
        if (browsers) browsers->revoke(browsers->nameAt(browserRow(row)));
    });
}
