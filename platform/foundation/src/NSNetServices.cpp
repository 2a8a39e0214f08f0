// SPDX-License-Identifier: GPL-3.0-or-later
#include "Foundation/NSNetServices.h"

#include "netservice_avahi.h"
#include "netservice_browser_avahi.h"

#include <QStringList>

QString NSNetServiceError::description() const {
  return QStringLiteral("{NSNetServicesErrorCode = %1; NSNetServicesErrorDomain = 10; reason = \"%2\"; }").arg(code).arg(reason);
}

std::shared_ptr<NSNetService> NSNetService::Create(const QString& domain, const QString& type, const QString& name,
                                                   int port) {
  return std::make_shared<AvahiNetService>(domain, type, name, port);
}

std::unique_ptr<NSNetServiceBrowser> NSNetServiceBrowser::Create() { return std::make_unique<AvahiNetServiceBrowser>(); }

std::map<QString, QByteArray> NSNetService::dictionaryFromTXTRecordData(const QByteArray& txt) {
  std::map<QString, QByteArray> dictionary;
  qsizetype at = 0;
  while (at < txt.size()) {
    qsizetype length = static_cast<uint8_t>(txt[at++]);
    if (length > txt.size() - at) break;  // a truncated entry ends the record
    QByteArray entry = txt.mid(at, length);
    at += length;
    qsizetype equals = entry.indexOf('=');
    QString key = QString::fromUtf8(equals < 0 ? entry : entry.left(equals));
    // The first occurrence of a key counts.
    if (!key.isEmpty() && !dictionary.count(key)) dictionary[key] = equals < 0 ? QByteArray() : entry.mid(equals + 1);
  }
  return dictionary;
}

QByteArray NSNetService::dataFromTXTRecordDictionary(const std::map<QString, QByteArray>& dictionary) {
  QByteArray txt;
  for (const auto& [key, value] : dictionary) {
    QByteArray entry = key.toUtf8() + '=' + value;
    if (entry.size() > 255) entry.truncate(255);
    txt.append(char(entry.size()));
    txt.append(entry);
  }
  return txt;
}

QString NSNetService::describeTXTRecordDictionary(const std::map<QString, QByteArray>& dictionary) {
  QString text = QStringLiteral("{");
  for (const auto& [key, value] : dictionary) {
    QString hex = QString::fromLatin1(value.toHex());
    QStringList words;
    for (qsizetype i = 0; i < hex.size(); i += 8) words << hex.mid(i, 8);
    text += QStringLiteral("\n    %1 = <%2>;").arg(key, words.join(' '));
  }
  return text + (dictionary.empty() ? QStringLiteral("}") : QStringLiteral("\n}"));
}

QString NSNetService::describeAddresses(const std::vector<SocketAddress>& addresses) {
  QStringList parts;
  for (const SocketAddress& address : addresses) parts << address.description();
  return QStringLiteral("(%1)").arg(parts.join(QStringLiteral(", ")));
}
