// SPDX-License-Identifier: GPL-3.0-or-later
// Where the display system's parts write their log lines: one line per call.
#pragma once

#include <functional>
#include <string>

using DisplayLog = std::function<void(const std::string& line)>;
