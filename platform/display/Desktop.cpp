// SPDX-License-Identifier: GPL-3.0-or-later
#include "Desktop.h"

#include <cstdio>
#include <map>
#include <mutex>

std::shared_ptr<Desktop> Desktop::Open(const SceneSetting& setting, DisplayLog log, std::string& error)
{
    if (setting.kind != SceneKind::X11Extend && setting.kind != SceneKind::GnomeExtend) {
        error = "the scene extends no desktop";
        return nullptr;
    }
    // Every display of the setting shares one desktop, which restores the
    // layout when the last of them lets go.
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<Desktop>> open;
    std::lock_guard lock(mutex);
    std::weak_ptr<Desktop>& slot = open[setting.display];
    if (std::shared_ptr<Desktop> desktop = slot.lock())
        return desktop;
    if (!log)
        log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    std::shared_ptr<Desktop> desktop = setting.kind == SceneKind::GnomeExtend
                                           ? OpenGnomeDesktop(std::move(log), error)
                                           : OpenX11Desktop(setting.display, std::move(log), error);
    slot = desktop;
    return desktop;
}
