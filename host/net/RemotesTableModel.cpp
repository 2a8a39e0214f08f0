#include "RemotesTableModel.h"

#include "NetController.h"

int RemotesTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_controller.numberOfRowsInTableView();
}

int RemotesTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant RemotesTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  QVariant value = m_controller.tableViewObjectValueForTableColumnRow(QString::number(index.column()), index.row());
  if (index.column() != 1) return role == Qt::DisplayRole ? value : QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return QStringLiteral("%1 skipped").arg(value.toULongLong());
    case Qt::ToolTipRole:
      return QStringLiteral("Frames not sent because this viewer fell behind");
    case Qt::UserRole:
      return value;
    default:
      return QVariant();
  }
}

void RemotesTableModel::reloadData() {
  beginResetModel();
  endResetModel();
}

void RemotesTableModel::skippedCountChanged(int row) {
  QModelIndex cell = index(row, 1);
  emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::UserRole});
}
