// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerApprovals.h"

#include "UIMainDialog.h"

#include <QSettings>

#include <algorithm>

namespace {

// Keeps the waiting and the allowed viewer names and shows them as one table, waiting names first
// in order of arrival, then allowed names sorted. The allowed list is loaded from the settings at
// construction and written back when a name is added or withdrawn; waiting names live only in
// memory. List changes after construction are announced to the views by row numbers of the
// combined table.
QSettings UserDefaults() { return QSettings(kUserDefaultsOrganization, kUserDefaultsApplication); }

}  // namespace

ViewerApprovals::ViewerApprovals() {
  for (const QString& name : UserDefaults().value(kAllowedViewersKey).toStringList())
    if (!name.isEmpty() && !m_allowed.contains(name)) m_allowed.append(name);
  // insertAllowed searches by halves, which needs sorted order, and the stored list may come in
  // another.
  std::sort(m_allowed.begin(), m_allowed.end());
}

bool ViewerApprovals::allowsEveryViewer() {
  // QVariant would read "no" or "off" as true; a switch that opens the
  // screen to anyone must only go on when it plainly says so.
  QString value = UserDefaults().value(kAllowAllViewersKey).toString().trimmed().toLower();
  return value == "true" || value == "yes" || value == "1";
}

// The switch is read from the settings on each call for an unlisted name, and it adds nothing to
// the allowed list.
bool ViewerApprovals::isAllowed(const QString& name) const { return m_allowed.contains(name) || allowsEveryViewer(); }

bool ViewerApprovals::addWaiting(const QString& name) {
  // False also tells the caller that the name is not newly waiting, so a viewer found twice is
  // listed once.
  if (name.isEmpty() || m_allowed.contains(name) || m_waiting.contains(name)) return false;
  beginInsertRows(QModelIndex(), int(m_waiting.size()), int(m_waiting.size()));
  m_waiting.append(name);
  endInsertRows();
  return true;
}

void ViewerApprovals::removeWaiting(const QString& name) {
  int index = int(m_waiting.indexOf(name));
  if (index >= 0) removeRow(m_waiting, index, 0);
}

void ViewerApprovals::allow(const QString& name) {
  if (name.isEmpty()) return;
  // Done before the insertion, whose row number counts the names still waiting, and even when the
  // name is already allowed.
  removeWaiting(name);
  if (m_allowed.contains(name)) return;
  insertAllowed(name);
  save();
}

void ViewerApprovals::revoke(const QString& name) {
  int index = int(m_allowed.indexOf(name));
  if (index < 0) return;
  removeRow(m_allowed, index, int(m_waiting.size()));
  save();
}

void ViewerApprovals::insertAllowed(const QString& name) {
  int index = int(std::lower_bound(m_allowed.begin(), m_allowed.end(), name) - m_allowed.begin());
  // With 2 names waiting and "a" and "c" allowed, "b" gets index 1 and so row 3.
  int row = int(m_waiting.size()) + index;
  beginInsertRows(QModelIndex(), row, row);
  m_allowed.insert(index, name);
  endInsertRows();
}

// The index counts within the list, while firstRow is the table row where that list starts: 0 for
// waiting, the number of waiting names for allowed.
void ViewerApprovals::removeRow(QStringList& list, int index, int firstRow) {
  beginRemoveRows(QModelIndex(), firstRow + index, firstRow + index);
  list.removeAt(index);
  endRemoveRows();
}

void ViewerApprovals::save() const {
  QSettings defaults = UserDefaults();
  defaults.setValue(kAllowedViewersKey, m_allowed);
  // Written now: an approval withdrawn must not come back after a crash.
  defaults.sync();
}

QString ViewerApprovals::nameAt(int row) const {
  if (isWaitingAt(row)) return m_waiting[row];
  int index = row - int(m_waiting.size());
  // With 2 names waiting, row 3 is allowed index 1; a row past both lists gives an empty string.
  return index >= 0 && index < m_allowed.size() ? m_allowed[index] : QString();
}

int ViewerApprovals::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_waiting.size() + m_allowed.size());
}

int ViewerApprovals::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ViewerApprovals::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return QVariant();
  bool waiting = isWaitingAt(index.row());
  // Answered before the column is looked at, so a cell in either column yields the viewer's name.
  if (role == Qt::UserRole) return nameAt(index.row());
  if (index.column() == 0) return role == Qt::DisplayRole ? QVariant(nameAt(index.row())) : QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return waiting ? QStringLiteral("waiting") : QStringLiteral("allowed");
    case Qt::ToolTipRole:
      return waiting ? QStringLiteral("Found on the network; the host connects once you allow it")
                     : QStringLiteral("The host connects to it whenever it is found");
    default:
      return QVariant();
  }
}
