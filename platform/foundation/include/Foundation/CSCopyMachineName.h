// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The computer's name as the user knows it: the host name.
QString CSCopyMachineName();
