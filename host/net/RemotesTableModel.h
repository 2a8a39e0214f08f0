#pragma once

#include <QAbstractTableModel>

class NetController;

// The viewers table of the main window: NetController's data source as a
// Qt model with one column, whose identifier is "0".
class RemotesTableModel final : public QAbstractTableModel {
 public:
  explicit RemotesTableModel(const NetController& controller) : m_controller(controller) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // Makes every attached view read the rows again.
  void reloadData();

 private:
  const NetController& m_controller;
};
