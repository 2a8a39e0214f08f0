// SPDX-License-Identifier: GPL-3.0-or-later
// The resolution table: one row per profile name, none editable, its selection
// kept in step with the controller's selectedProfile both ways.
#pragma once

#include <QAbstractTableModel>

class QTableView;
class UIMainDialog;

class ProfileTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    ProfileTableModel(UIMainDialog* controller, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    UIMainDialog* controller;
};

// Gives the table its model and binds its selection to the controller: a
// selection the user makes becomes selectedProfile and runs the resolution
// change; a selectedProfile the controller sets shows in the table.
void BindResolutionTable(QTableView* table, UIMainDialog* controller);
