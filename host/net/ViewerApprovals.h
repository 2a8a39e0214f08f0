// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

// Anyone on the network can advertise a viewer, and a connected viewer sees
// the whole screen and types as the user. So a discovered viewer is only
// connected once the user has allowed it by its service name; the names are
// remembered in the user defaults. A viewer found but not allowed waits.
//
// As a model it is the window's list of both: column 0 the service name,
// column 1 "waiting" or "allowed". Waiting viewers come first, in the order
// they were found, then the allowed names in alphabetical order.
class ViewerApprovals final : public QAbstractTableModel {
 public:
  // User-defaults keys: the allowed service names (a list of strings), and
  // a switch that allows every viewer without asking (for trusted networks
  // and tests; "true", "yes" or "1" turns it on, anything else leaves it off).
  static constexpr const char* kAllowedViewersKey = "AllowedViewers";
  static constexpr const char* kAllowAllViewersKey = "AllowAllViewers";

  // Reads the remembered names.
  ViewerApprovals();

  // Read afresh at every ask, so changing the setting needs no restart.
  static bool allowsEveryViewer();
  bool isAllowed(const QString& name) const;
  bool isWaiting(const QString& name) const { return m_waiting.contains(name); }
  const QStringList& allowedNames() const { return m_allowed; }
  const QStringList& waitingNames() const { return m_waiting; }

  // A discovered viewer that is not allowed; false if it already waited.
  bool addWaiting(const QString& name);
  // It left the network.
  void removeWaiting(const QString& name);
  // The user's decisions, written to the user defaults at once.
  void allow(const QString& name);
  void revoke(const QString& name);

  // The row's service name, and whether that row is a waiting viewer.
  QString nameAt(int row) const;
  bool isWaitingAt(int row) const { return row >= 0 && row < m_waiting.size(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  void save() const;
  void insertAllowed(const QString& name);
  void removeRow(QStringList& list, int index, int firstRow);

  QStringList m_allowed;  // sorted, no repeats
  QStringList m_waiting;  // in the order found, never an allowed name
};
