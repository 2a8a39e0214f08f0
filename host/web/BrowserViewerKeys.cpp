// SPDX-License-Identifier: GPL-3.0-or-later
#include "BrowserViewerKeys.h"

#include "UIMainDialog.h"
#include "WebSecrets.h"

#include <QDateTime>
#include <QSettings>
#include <QStringList>

#include <algorithm>

namespace {

// Keeps the paired browsers as pairs of hash and name, in memory as the rows of a table model and
// in the user defaults as strings. pair, nameOf and revoke each begin with reload, which brings
// the rows in line with the stored list; pair and revoke then write the whole list back through
// save. The key itself leaves only as pair's return value. The revoked signal goes out for a
// browser forgotten through revoke and for one whose entry has vanished from the defaults.
QSettings UserDefaults() { return QSettings(kUserDefaultsOrganization, kUserDefaultsApplication); }

constexpr int kHashLength = 64;

} // namespace

BrowserViewerKeys::BrowserViewerKeys() { reload(); }

void BrowserViewerKeys::reload()
{
    std::vector<Paired> stored;
    for (const QString& entry : UserDefaults().value(kBrowserViewersKey).toStringList()) {
        // An entry is 64 characters of hash, one separator and the name, so the name starts at
        // index 65. Entries with a short hash, no name or a hash already taken are skipped.
        QByteArray hash = entry.left(kHashLength).toLatin1();
        QString name = entry.mid(kHashLength + 1);
        const bool known = std::any_of(stored.begin(), stored.end(), [&](const Paired& p) { return p.hash == hash; });
        if (hash.size() == kHashLength && !name.isEmpty() && !known) stored.push_back({hash, name});
    }
    const bool same = std::equal(stored.begin(), stored.end(), m_paired.begin(), m_paired.end(),
                                 [](const Paired& a, const Paired& b) { return a.hash == b.hash && a.name == b.name; });
    // Without this return each look-up would reset the model, and a view would lose its selection.
    if (same) return;
    // The names are gathered while m_paired still holds the old list, and signalled after the
    // reset, so a slot sees the new one. Browsers are matched by hash: a changed name alone
    // revokes nothing.
    std::vector<QString> gone;
    for (const Paired& paired : m_paired)
        if (std::none_of(stored.begin(), stored.end(), [&](const Paired& p) { return p.hash == paired.hash; }))
            gone.push_back(paired.name);
    beginResetModel();
    m_paired = std::move(stored);
    endResetModel();
    for (const QString& name : gone) emit revoked(name);
}

QByteArray BrowserViewerKeys::pair()
{
    reload();
    QByteArray key = RandomSecret(kKeyBytes);
    // Without random bytes nothing has changed yet: no row, no stored entry.
    if (key.isEmpty()) return key;
    QByteArray hash = SecretHash(key);
    // The hash's start tells browsers apart and says nothing of the key.
    QString name = QStringLiteral("Browser %1, paired %2")
                       .arg(QString::fromLatin1(hash.left(8)),
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    int row = int(m_paired.size());
    beginInsertRows(QModelIndex(), row, row);
    m_paired.push_back({hash, name});
    endInsertRows();
    save();
    return key;
}

QString BrowserViewerKeys::nameOf(const QByteArray& key)
{
    if (key.isEmpty()) return QString();
    reload();
    return nameOfHash(SecretHash(key));
}

QString BrowserViewerKeys::nameOfHash(const QByteArray& hash) const
{
    // Every entry is compared, found or not, in constant time each.
    QString found;
    for (const Paired& paired : m_paired)
        if (SecretsEqual(paired.hash, hash)) found = paired.name;
    return found;
}

void BrowserViewerKeys::revoke(const QString& name)
{
    reload();
    for (size_t row = 0; row < m_paired.size(); ++row) {
        if (m_paired[row].name != name) continue;
        beginRemoveRows(QModelIndex(), int(row), int(row));
        m_paired.erase(m_paired.begin() + long(row));
        endRemoveRows();
        save();
        // Sent last, so that a slot finds the browser gone from both the rows and the defaults.
        emit revoked(name);
        return;
    }
}

void BrowserViewerKeys::save() const
{
    QStringList entries;
    for (const Paired& paired : m_paired) entries << QString::fromLatin1(paired.hash) + ' ' + paired.name;
    QSettings defaults = UserDefaults();
    defaults.setValue(kBrowserViewersKey, entries);
    // A key withdrawn must not come back after a crash.
    defaults.sync();
}

QString BrowserViewerKeys::nameAt(int row) const
{
    return row >= 0 && size_t(row) < m_paired.size() ? m_paired[size_t(row)].name : QString();
}

int BrowserViewerKeys::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_paired.size());
}

int BrowserViewerKeys::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant BrowserViewerKeys::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    // The name is given for either column, so a selected cell is enough to find its browser.
    if (role == Qt::UserRole) return nameAt(index.row());
    if (role == Qt::ToolTipRole) return QStringLiteral("A web browser paired by the QR code; Forget revokes its key");
    if (role != Qt::DisplayRole) return QVariant();
    return index.column() == 0 ? QVariant(nameAt(index.row())) : QVariant(QStringLiteral("paired"));
}
