// SPDX-License-Identifier: GPL-3.0-or-later
// What platformd needs to know of the desktop session the host runs in, as
// settings of its environment. The service manager's platformd and a child
// of the host get the same ones, and platformd picks its scene from them by
// the one scene rule (SessionScene.h).
#pragma once

#include "SessionScene.h"

#include <optional>
#include <string>
#include <vector>

namespace skervalin::launcher {

using skervalin::EnvironmentLookup;
// The process's own environment.
EnvironmentLookup ProcessEnvironment();

struct Setting {
    std::string name;
    std::optional<std::string> value;  // none: not set in the session
};

// What the scene rule reads, the X authority the session's own X clients use
// (XAUTHORITY, else Xlib's default in HOME), and the socket path when one is
// chosen.
std::vector<Setting> PlatformdSettings(const EnvironmentLookup& environment);

} // namespace skervalin::launcher
