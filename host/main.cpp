// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindow.h"

int main(int argc, char** argv)
{
    return ApplicationMain(argc, argv);
}
