#include "RemotesTableModel.h"

#include "NetController.h"

int RemotesTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_controller.numberOfRowsInTableView();
}

int RemotesTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant RemotesTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
  return m_controller.tableViewObjectValueForTableColumnRow(QString::number(index.column()), index.row());
}

void RemotesTableModel::reloadData() {
  beginResetModel();
  endResetModel();
}
