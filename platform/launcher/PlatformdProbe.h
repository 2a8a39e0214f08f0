// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a platformd answers on a socket path.
#pragma once

#include <functional>
#include <string>

namespace skervalin::launcher {

// Something accepts connections on `socketPath`.
bool PlatformdAnswers(const std::string& socketPath);

// Waits up to `milliseconds` for PlatformdAnswers; gives up early once
// `stillStarting` says no more is coming.
bool WaitUntilPlatformdAnswers(const std::string& socketPath, int milliseconds,
                               const std::function<bool()>& stillStarting);

} // namespace skervalin::launcher
