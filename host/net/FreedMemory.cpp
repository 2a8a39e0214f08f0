// SPDX-License-Identifier: GPL-3.0-or-later
#include "FreedMemory.h"

#include <QCoreApplication>
#include <QTimer>

#include <malloc.h>

namespace {

// Long enough to gather a burst's frees into one trim, short enough that the
// memory is back before anyone looks.
constexpr int kTrimDelayMs = 250;
bool trimPending = false;

}  // namespace

void ReturnFreedMemory() {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) {
    malloc_trim(0);
    return;
  }
  if (trimPending) return;
  trimPending = true;
  QTimer::singleShot(kTrimDelayMs, application, [] {
    trimPending = false;
    malloc_trim(0);
  });
}
