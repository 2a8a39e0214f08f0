// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Foundation/AsyncSocket.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <vector>

// DNS service discovery: browsing, resolving, following TXT records and
// publishing. The backend is chosen by Create(); today that is Avahi's
// client API on the Qt event loop of the creating thread.

class NSNetService;
class NSNetServiceBrowser;

struct NSNetServiceError {
  // The platform's codes: unknown -72000, not found -72002, bad argument
  // -72004, timeout -72007, collision -72001.
  enum Code { Unknown = -72000, Collision = -72001, NotFound = -72002, BadArgument = -72004, Timeout = -72007 };
  int code = Unknown;
  QString reason;  // the library's text
  QString description() const;
};

// Callbacks run on the creating thread's event loop.
class NSNetServiceDelegate {
 public:
  virtual ~NSNetServiceDelegate() = default;
  // Once for every address the resolution adds to addresses().
  virtual void netServiceDidResolveAddress(NSNetService*) {}
  virtual void netServiceDidNotResolve(NSNetService*, const NSNetServiceError&) {}
  virtual void netServiceDidUpdateTXTRecordData(NSNetService*, const QByteArray& /*txt*/) {}
  virtual void netServiceDidPublish(NSNetService*) {}
  virtual void netServiceDidNotPublish(NSNetService*, const NSNetServiceError&) {}
};

class NSNetService {
 public:
  // A service to publish, or one known by name to resolve. `type` is like
  // "_cn_Zerim_Display._tcp.", an empty domain means the default ones.
  static std::shared_ptr<NSNetService> Create(const QString& domain, const QString& type, const QString& name,
                                              int port = -1);
  virtual ~NSNetService() = default;

  virtual QString name() const = 0;
  virtual QString type() const = 0;
  virtual QString domain() const = 0;
  // Known once resolved: "host.local."
  virtual QString hostName() const = 0;
  virtual int port() const = 0;
  // In the order the resolver reported them.
  virtual std::vector<SocketAddress> addresses() const = 0;

  virtual void setDelegate(NSNetServiceDelegate*) = 0;
  virtual NSNetServiceDelegate* delegate() const = 0;

  virtual void resolveWithTimeout(double seconds) = 0;
  virtual void startMonitoring() = 0;
  virtual void stopMonitoring() = 0;
  // Stops resolving and withdraws a published service.
  virtual void stop() = 0;

  virtual void publish() = 0;
  virtual QByteArray TXTRecordData() const = 0;
  virtual bool setTXTRecordData(const QByteArray& txt) = 0;

  // TXT record bytes (length-prefixed "key=value" strings) and back.
  static std::map<QString, QByteArray> dictionaryFromTXTRecordData(const QByteArray& txt);
  static QByteArray dataFromTXTRecordDictionary(const std::map<QString, QByteArray>& dictionary);
  // "{key = <76616c7565>; }", as the platform describes such a dictionary.
  static QString describeTXTRecordDictionary(const std::map<QString, QByteArray>& dictionary);
  // "(127.0.0.1:5000, ...)"
  static QString describeAddresses(const std::vector<SocketAddress>& addresses);
};

class NSNetServiceBrowserDelegate {
 public:
  virtual ~NSNetServiceBrowserDelegate() = default;
  // One report per service, however many interfaces and protocols see it.
  virtual void netServiceBrowserDidFindService(NSNetServiceBrowser*, const std::shared_ptr<NSNetService>&,
                                               bool /*moreComing*/) {}
  virtual void netServiceBrowserDidRemoveService(NSNetServiceBrowser*, const std::shared_ptr<NSNetService>&,
                                                 bool /*moreComing*/) {}
  virtual void netServiceBrowserDidNotSearch(NSNetServiceBrowser*, const NSNetServiceError&) {}
};

class NSNetServiceBrowser {
 public:
  static std::unique_ptr<NSNetServiceBrowser> Create();
  virtual ~NSNetServiceBrowser() = default;

  virtual void setDelegate(NSNetServiceBrowserDelegate*) = 0;
  virtual NSNetServiceBrowserDelegate* delegate() const = 0;
  // Waits for the daemon if it is not running yet.
  virtual void searchForServicesOfType(const QString& type, const QString& domain) = 0;
  virtual void stop() = 0;
};
