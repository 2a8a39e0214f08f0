// SPDX-License-Identifier: GPL-3.0-or-later
#include "RemotesTableModel.h"

#include "NetController.h"

// Presents two row sources as one flat table: the controller's connected viewers first, then the
// rows the browser callback returns. No row is cached, so counts and cells are read from both
// sources on demand, and a browser's place in its list is its table row minus the native count.
// Views learn of changes only through the signals sent here.
int RemotesTableModel::nativeRows() const { return m_controller.numberOfRowsInTableView(); }

int RemotesTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return nativeRows() + (m_browserRows ? int(m_browserRows().size()) : 0);
}

void RemotesTableModel::setBrowserRows(BrowserRows rows) {
  beginResetModel();
  m_browserRows = std::move(rows);
  endResetModel();
}

void RemotesTableModel::browserRatesChanged() {
  const int first = nativeRows();
  // With 3 native and 2 browser rows this covers rows 3 to 4. Without browser rows the range would
  // end before it starts, so nothing is emitted.
  if (rowCount() > first) emit dataChanged(index(first, 1), index(rowCount() - 1, 1), {Qt::DisplayRole, Qt::UserRole});
}

QVariant RemotesTableModel::browserData(const BrowserRow& row, int column, int role) const {
  if (column == 0) {
    if (role == Qt::DisplayRole) return QStringLiteral("%1 (%2)").arg(row.name, row.address);
    if (role == Qt::ToolTipRole) return QStringLiteral("A web browser paired by the QR code");
    return QVariant();
  }
  switch (role) {
    case Qt::DisplayRole:
      return QStringLiteral("%1 frames/s").arg(row.framesPerSecond);
    case Qt::ToolTipRole:
      return QStringLiteral("Pictures this browser painted in the last second");
    case Qt::UserRole:
      return row.framesPerSecond;
    default:
      return QVariant();
  }
}

int RemotesTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant RemotesTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  if (index.row() >= nativeRows()) {
    const std::vector<BrowserRow> browsers = m_browserRows ? m_browserRows() : std::vector<BrowserRow>();
    const size_t at = size_t(index.row() - nativeRows());
    // The list was fetched anew for this cell and may be shorter than when the view counted rows;
    // a row past its end gives an empty value.
    return at < browsers.size() ? browserData(browsers[at], index.column(), role) : QVariant();
  }
  QVariant value = m_controller.tableViewObjectValueForTableColumnRow(QString::number(index.column()), index.row());
  if (index.column() != 1) return role == Qt::DisplayRole ? value : QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return QStringLiteral("%1 skipped").arg(value.toULongLong());
    case Qt::ToolTipRole:
      return QStringLiteral("Frames not sent because this viewer fell behind");
    case Qt::UserRole:
      // The bare number, beside the worded text of the display role.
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
