// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <vector>

class NetController;

// The viewers table of the main window: NetController's data source as a
// Qt model. Column "0" names the viewer, column "1" says how many frames it
// missed by falling behind. Browser viewers follow the native ones: their
// name and address, and the pictures they painted in the last second.
class RemotesTableModel final : public QAbstractTableModel {
 public:
  struct BrowserRow {
    QString name;
    QString address;
    int framesPerSecond;
  };
  using BrowserRows = std::function<std::vector<BrowserRow>()>;

  explicit RemotesTableModel(const NetController& controller) : m_controller(controller) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // Makes every attached view read the rows again.
  void reloadData();
  // One viewer's count of missed frames has changed.
  void skippedCountChanged(int row);
  // Where the browsers' rows come from; none until set.
  void setBrowserRows(BrowserRows rows);
  // The browsers' frame rates have moved on.
  void browserRatesChanged();

 private:
  int nativeRows() const;
  QVariant browserData(const BrowserRow& row, int column, int role) const;

  const NetController& m_controller;
  BrowserRows m_browserRows;
};
