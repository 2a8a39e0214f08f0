// SPDX-License-Identifier: GPL-3.0-or-later
// The window's list of viewers found on the network: the ones waiting for
// the user and the ones allowed, with a button for each decision.
#pragma once

class BrowserViewerKeys;
class NetController;
class QPushButton;
class QTableView;

// Shows the connection manager's approvals in `table`, and after them the
// paired browsers of `browsers` (when given). `allow` lets the selected
// waiting viewer connect; `forget` withdraws the selected allowed one, or
// revokes the selected browser's key. Each button is enabled only while its
// kind of row is selected.
void BindViewerApprovalsTable(QTableView* table, QPushButton* allow, QPushButton* forget, NetController* net,
                              BrowserViewerKeys* browsers = nullptr);
