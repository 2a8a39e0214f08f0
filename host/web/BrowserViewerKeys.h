// SPDX-License-Identifier: GPL-3.0-or-later
// The browsers paired with the host. Each holds a long-lived viewer key it
// got for a pairing token; the host keeps only the key's hash, in the user
// defaults, so the settings file is no key to the screen. The defaults are
// read again before each look-up and change, so that an entry deleted from
// them while the host runs is forgotten and stays deleted.
//
// As a model it is the browsers' rows of the window's viewers list: column 0
// the browser's name, column 1 "paired".
#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QString>

#include <vector>

class BrowserViewerKeys final : public QAbstractTableModel {
    Q_OBJECT

public:
    // A list of "HASH NAME" strings.
    static constexpr const char* kBrowserViewersKey = "BrowserViewers";
    // 32 random bytes.
    static constexpr int kKeyBytes = 32;

    BrowserViewerKeys();

    // Pairs a new browser: the key to hand it (empty if none could be made).
    QByteArray pair();
    // The name of the browser that holds `key`; empty for none.
    QString nameOf(const QByteArray& key);
    // Forgets a browser; its key opens nothing any more.
    void revoke(const QString& name);

    QString nameAt(int row) const;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void revoked(const QString& name);

private:
    struct Paired {
        QByteArray hash;
        QString name;
    };
    QString nameOfHash(const QByteArray& hash) const;
    // Takes the stored list as it is now; browsers no longer in it are revoked.
    void reload();
    void save() const;

    std::vector<Paired> m_paired;
};
