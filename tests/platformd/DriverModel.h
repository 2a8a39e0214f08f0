// SPDX-License-Identifier: GPL-3.0-or-later
// The driver as its interface describes it, kept by a test beside the real
// one: every external method that passes the platform's checks changes this
// state as it must change the driver's, and says which answers are right.
#pragma once

#include "SkervalinDriverInterface.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What one user client holds, of the state that outlives its calls.
struct ModelClient {
    bool fbStarted = false;
    bool cursorEvents = false;
};

struct ModelMode {
    uint32_t width;
    uint32_t height;
};

struct ModelFramebuffer {
    bool connected = false;
    uint32_t mode = 1;
    // The mode left the table while connected: a display system that probes
    // the display then may fall back to mode 1.
    bool mayFallBack = false;
};

// The right answers to one call. The status is one of `statuses` (two only
// for the state query of a display that may have fallen back); outputs come
// only with success.
struct ModelAnswer {
    std::vector<IOReturn> statuses;
    uint32_t scalarOutputs = 0;
    uint32_t structureOutputSize = 0;
    bool hasRecord = false;
    SkervalinFramebufferModeInfo record{};
    // The state query reached the driver: pass its status to observedState.
    bool isState = false;
};

class DriverModel {
public:
    static constexpr size_t kMaxModes = 64;

    DriverModel();

    // One external method of `client`, argument shape included; applies its
    // effect. The call must have passed the socket's own checks.
    ModelAnswer call(ModelClient& client, uint32_t selector, const uint64_t* scalars,
                     uint32_t scalarInputs, uint32_t structureInputSize, uint32_t scalarOutputs,
                     uint32_t structureOutputSize);
    // A CheckFramebufferState answer seen: it fixes the mode of a display that
    // may have fallen back.
    void observedState(IOReturn status);

    // The status of mapping memory `type` of the selected framebuffer, whose
    // memory exists.
    IOReturn mapMemory(uint32_t type) const;

    // The client's connection ended, closed or died: a display it connected
    // goes off (the one selected now), its cursor events go.
    void clientEnded(ModelClient& client);

    const std::vector<ModelMode>& modes() const { return modes_; }
    const ModelFramebuffer* selected() const;
    const std::array<ModelFramebuffer, kSkervalinFramebufferCount>& framebuffers() const { return framebuffers_; }
    bool cursorTaken() const { return cursorClient_ != nullptr; }
    std::string describe() const;

private:
    ModelFramebuffer* active();
    void command(const uint64_t* words);
    void tableChanged();
    IOReturn stop(ModelClient& client);

    std::vector<ModelMode> modes_;
    int32_t activeIndex_ = 0;
    std::array<ModelFramebuffer, kSkervalinFramebufferCount> framebuffers_{};
    const ModelClient* cursorClient_ = nullptr;
};

// The label the driver writes for a mode of that size.
std::string ModeLabel(uint32_t width, uint32_t height);
