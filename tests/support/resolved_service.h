// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Foundation/NSNetServices.h"

#include <utility>
#include <vector>

// A resolved service as the browser would hand it over, for feeding the
// connection manager's discovery callbacks without a daemon.
struct ResolvedService final : NSNetService {
  QString serviceName;
  std::vector<SocketAddress> resolved;
  int monitoring = 0;
  ResolvedService(QString name, std::vector<SocketAddress> addresses)
      : serviceName(std::move(name)), resolved(std::move(addresses)) {}
  QString name() const override { return serviceName; }
  QString type() const override { return "_cn_Zerim_Display._tcp."; }
  QString domain() const override { return "local."; }
  QString hostName() const override { return "viewer.local."; }
  int port() const override { return resolved.empty() ? -1 : resolved.back().port; }
  std::vector<SocketAddress> addresses() const override { return resolved; }
  void setDelegate(NSNetServiceDelegate*) override {}
  NSNetServiceDelegate* delegate() const override { return nullptr; }
  void resolveWithTimeout(double) override {}
  void startMonitoring() override { ++monitoring; }
  void stopMonitoring() override {}
  void stop() override {}
  void publish() override {}
  QByteArray TXTRecordData() const override { return {}; }
  bool setTXTRecordData(const QByteArray&) override { return false; }
};
