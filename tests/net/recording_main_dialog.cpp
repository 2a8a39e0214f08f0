// SPDX-License-Identifier: GPL-3.0-or-later
// A recording definition of the application controller's two operations.
#include "recording_main_dialog.h"

#include "UIMainDialog.h"

MainDialogRecord& RecordedMainDialog() {
  static MainDialogRecord record;
  return record;
}

void UIMainDialog::handleTag(int tag, const char* data, int size) {
  RecordedMainDialog().tags.push_back({tag, data ? QByteArray(data, size) : QByteArray(), data == nullptr});
}

void UIMainDialog::connectionChanged(int count) { RecordedMainDialog().connectionChanges.push_back(count); }

static UIMainDialog s_mainDialog;
UIMainDialog* g_MainDialog = &s_mainDialog;
