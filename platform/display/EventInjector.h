// SPDX-License-Identifier: GPL-3.0-or-later
// Hands posted events on to what the displays show. Only the X11 mirror has
// anywhere to take them: the X display it mirrors, through XTest. Other
// scenes take no input, and the display system keeps no injector for them.
#pragma once

#include <skervalin/PostedEvent.h>
#include "SceneSource.h"
#include "DisplayLog.h"

#include <memory>
#include <optional>
#include <string>

class EventInjector {
public:
    // nullptr with an empty error when the scene takes no input, nullptr
    // with the reason when its display cannot take it.
    static std::unique_ptr<EventInjector> Create(const SceneSetting& scene, DisplayLog log, std::string& error);

    virtual ~EventInjector() = default;

    // The posting thread. `pointer`: the cursor in the mirrored screen's
    // coordinates, nullopt while it is on a display that does not show it.
    // Pointer events go nowhere then; keys still go to the X display.
    virtual void deliver(const PostedEvent& event, std::optional<CGPoint> pointer) = 0;
};

// The XTest backend.
std::unique_ptr<EventInjector> OpenXTestInjector(const std::string& display, DisplayLog log, std::string& error);
