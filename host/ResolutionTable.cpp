// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResolutionTable.h"

#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>

#include "UIMainDialog.h"

ProfileTableModel::ProfileTableModel(UIMainDialog* controller, QObject* parent)
    : QAbstractTableModel(parent), controller(controller)
{
    // The names change once, at start-up: the table reloads as a whole.
    connect(controller, &UIMainDialog::ProfileNamesChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int ProfileTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(controller->ProfileNames.size());
}

int ProfileTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant ProfileTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    return controller->ProfileNames.at(index.row());
}

QVariant ProfileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section == 0)
        return tr("Resolution");
    return {};
}

Qt::ItemFlags ProfileTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (controller->shouldEditTableColumn(index.column(), index.row())) flags |= Qt::ItemIsEditable;
    return flags;
}

namespace {

QList<int> selectedRows(QItemSelectionModel* selection)
{
    QList<int> rows;
    for (const QModelIndex& index : selection->selectedRows()) rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Lives as long as the table.
class SelectionBinding : public QObject {
public:
    SelectionBinding(QTableView* table, UIMainDialog* controller)
        : QObject(table), model(static_cast<ProfileTableModel*>(table->model())),
          selection(table->selectionModel()), controller(controller)
    {
        connect(controller, &UIMainDialog::selectedProfileChanged, this, &SelectionBinding::show);
        connect(model, &QAbstractItemModel::modelReset, this, &SelectionBinding::show);
        connect(selection, &QItemSelectionModel::selectionChanged, this, &SelectionBinding::chosen);
    }

private:
    void show()
    {
        if (selectedRows(selection) == controller->selectedProfile) return;
        QItemSelection wanted;
        for (int row : controller->selectedProfile) {
            if (row < model->rowCount()) wanted.select(model->index(row, 0), model->index(row, 0));
        }
        showing = true;
        selection->select(wanted, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        showing = false;
    }

    void chosen()
    {
        // Showing the controller's own selection is not a choice of the user.
        if (showing) return;
        controller->setSelectedProfile(selectedRows(selection));
        controller->tableViewSelectionDidChange();
    }

    ProfileTableModel* model;
    QItemSelectionModel* selection;
    UIMainDialog* controller;
    bool showing = false;
};

} // namespace

void BindResolutionTable(QTableView* table, UIMainDialog* controller)
{
    table->setModel(new ProfileTableModel(controller, table));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    new SelectionBinding(table, controller);
}
