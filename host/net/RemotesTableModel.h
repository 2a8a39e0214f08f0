#pragma once

#include <QAbstractTableModel>

class NetController;

// The viewers table of the main window: NetController's data source as a
// Qt model. Column "0" names the viewer, column "1" says how many frames it
// missed by falling behind.
class RemotesTableModel final : public QAbstractTableModel {
 public:
  explicit RemotesTableModel(const NetController& controller) : m_controller(controller) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // Makes every attached view read the rows again.
  void reloadData();
  // One viewer's count of missed frames has changed.
  void skippedCountChanged(int row);

 private:
  const NetController& m_controller;
};
