// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriverModel.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

const ModelMode kDefaultModes[] = {{640, 480}, {1400, 900}, {1920, 1080}};

ModelAnswer Status(IOReturn status)
{
    return ModelAnswer{{status}};
}

} // namespace

std::string ModeLabel(uint32_t width, uint32_t height)
{
    char label[32];
    std::snprintf(label, sizeof label, "%u x %u", width, height);
    return label;
}

DriverModel::DriverModel() : modes_(std::begin(kDefaultModes), std::end(kDefaultModes)) {}

ModelFramebuffer* DriverModel::active()
{
    if (activeIndex_ < 0 || activeIndex_ >= kSkervalinFramebufferCount)
        return nullptr;
    return &framebuffers_[activeIndex_];
}

const ModelFramebuffer* DriverModel::selected() const
{
    return const_cast<DriverModel*>(this)->active();
}

ModelAnswer DriverModel::call(ModelClient& client, uint32_t selector, const uint64_t* scalars,
                              uint32_t scalarInputs, uint32_t structureInputSize, uint32_t scalarOutputs,
                              uint32_t structureOutputSize)
{
    if (selector >= kSelectorCount)
        return Status(kIOReturnUnsupported);
    const SkervalinMethodShape& shape = kSkervalinMethodShapes[selector];
    if (scalarInputs != shape.scalarInputs || structureInputSize != shape.structureInputSize
        || scalarOutputs != shape.scalarOutputs || structureOutputSize != shape.structureOutputSize)
        return Status(kIOReturnBadArgument);

    ModelFramebuffer* fb = active();
    switch (selector) {
    case kSelectorStartFramebuffer: {
        const uint32_t mode = (uint32_t)scalars[0];
        if (!fb)
            return Status(kIOReturnNotAttached);
        if (fb->connected)
            return Status(kIOReturnStillOpen);
        if (mode == 0 || mode > modes_.size())
            return Status(kIOReturnBadArgument);
        *fb = {true, mode, false};
        client.fbStarted = true;
        return Status(kIOReturnSuccess);
    }
    case kSelectorStopFramebuffer:
        return Status(stop(client));
    case kSelectorCheckFramebufferState: {
        ModelAnswer answer = Status(!fb || !fb->connected ? kIOReturnSuccess : (IOReturn)fb->mode);
        answer.isState = true;
        if (!fb || !fb->connected)
            return answer;
        if (fb->mayFallBack && fb->mode != 1)
            answer.statuses.push_back((IOReturn)1);
        return answer;
    }
    case kSelectorUpdateMemory:
        return Status(kIOReturnSuccess);
    case kSelectorGetModeCount:
        return Status((IOReturn)modes_.size());
    case kSelectorGetModeInfo: {
        const uint32_t mode = (uint32_t)scalars[0];
        if (mode == 0 || mode > modes_.size())
            return Status(kIOReturnBadArgument);
        ModelAnswer answer = Status(kIOReturnSuccess);
        answer.structureOutputSize = sizeof(SkervalinFramebufferModeInfo);
        answer.hasRecord = true;
        const ModelMode& entry = modes_[mode - 1];
        std::snprintf(answer.record.name, sizeof answer.record.name, "%s",
                      ModeLabel(entry.width, entry.height).c_str());
        answer.record.width = entry.width;
        answer.record.height = entry.height;
        return answer;
    }
    case kSelectorGetCursorState:
    case kSelectorGetCursorResolution: {
        if (!fb)
            return Status(kIOReturnNotAttached);
        ModelAnswer answer = Status(kIOReturnSuccess);
        answer.scalarOutputs = shape.scalarOutputs;
        return answer;
    }
    case kSelectorEnableCursorEvents:
        if (cursorClient_)
            return Status(kIOReturnBusy);
        client.cursorEvents = true;
        cursorClient_ = &client;
        return Status(kIOReturnSuccess);
    case kSelectorDisableCursorEvents:
        if (!client.cursorEvents)
            return Status(kIOReturnNotAttached);
        client.cursorEvents = false;
        cursorClient_ = nullptr;
        return Status(kIOReturnSuccess);
    default:
        command(scalars);
        return Status(kIOReturnSuccess);
    }
}

IOReturn DriverModel::stop(ModelClient& client)
{
    ModelFramebuffer* fb = active();
    if (!fb)
        return kIOReturnNotAttached;
    if (!fb->connected)
        return kIOReturnNotOpen;
    fb->connected = false;
    client.fbStarted = false;
    return kIOReturnSuccess;
}

void DriverModel::command(const uint64_t* words)
{
    const uint32_t arg1 = (uint32_t)words[1];
    const uint32_t arg2 = (uint32_t)words[2];
    switch (words[0]) {
    case DefaultModes:
        modes_.assign(std::begin(kDefaultModes), std::end(kDefaultModes));
        tableChanged();
        break;
    case ClearModes:
        modes_.clear();
        tableChanged();
        break;
    case AddMode:
        // A full table keeps what it has.
        if (modes_.size() < kMaxModes)
            modes_.push_back({arg1, arg2});
        break;
    case SetFirstMode:
        modes_.assign(1, {arg1, arg2});
        tableChanged();
        break;
    case SelectFramebuffer:
        activeIndex_ = (int32_t)arg1;
        break;
    default:
        break;
    }
}

void DriverModel::tableChanged()
{
    for (ModelFramebuffer& fb : framebuffers_)
        if (fb.connected && fb.mode > modes_.size())
            fb.mayFallBack = true;
}

void DriverModel::observedState(IOReturn status)
{
    ModelFramebuffer* fb = active();
    if (fb && fb->connected && status != kIOReturnSuccess)
        fb->mode = (uint32_t)status;
}

IOReturn DriverModel::mapMemory(uint32_t type) const
{
    if (!selected())
        return kIOReturnNotAttached;
    return type == kSkervalinMemoryPixels || type == kSkervalinMemoryCursor || type == kSkervalinMemoryFrameCounter
               ? kIOReturnSuccess
               : kIOReturnError;
}

void DriverModel::clientEnded(ModelClient& client)
{
    if (client.fbStarted)
        stop(client);
    if (client.cursorEvents && cursorClient_ == &client)
        cursorClient_ = nullptr;
    client = {};
}

std::string DriverModel::describe() const
{
    std::ostringstream text;
    text << modes_.size() << " modes, framebuffer " << activeIndex_ << " selected;";
    for (size_t i = 0; i < framebuffers_.size(); ++i)
        if (framebuffers_[i].connected)
            text << " " << i << " on in mode " << framebuffers_[i].mode
                 << (framebuffers_[i].mayFallBack ? " (or 1)" : "");
    text << (cursorClient_ ? "; cursor events taken" : "");
    return text.str();
}
