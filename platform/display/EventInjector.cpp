// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventInjector.h"

// Picks the injector by scene kind; clearing `error` first keeps an old message from looking like
// failure.
std::unique_ptr<EventInjector> EventInjector::Create(const SceneSetting& scene, DisplayLog log, std::string& error)
{
    error.clear();
    if (scene.kind != SceneKind::X11)
        return nullptr;
    return OpenXTestInjector(scene.display, std::move(log), error);
}
