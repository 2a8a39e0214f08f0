// SPDX-License-Identifier: GPL-3.0-or-later
// The sample client on its own: browse "_quorrelstead._tcp.", connect, send text.
#include "ClientController.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ClientController controller;
  controller.window()->resize(420, 360);
  controller.window()->show();
  return application.exec();
}
