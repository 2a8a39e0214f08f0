// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

#include <vector>

// What NetController handed to the application controller, in order.
struct MainDialogRecord {
  struct Tag {
    int tag;
    QByteArray data;
    bool dataWasNull;
  };
  std::vector<Tag> tags;
  std::vector<int> connectionChanges;
};

MainDialogRecord& RecordedMainDialog();
