// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualDisplay.h"

#include "DefaultCursor.h"

#include <IOKit/IOKernelGate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

std::string Hex(IOReturn status)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(status));
    return text;
}

std::string Size(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// The product code of an identification block, which the platform reports
// as the display's model number.
constexpr size_t kDDCBlockSize = 128;
constexpr size_t kProductCodeOffset = 10;
constexpr IOSelect kDDCBlockTypeEDID = 0;

} // namespace

// The capabilities are read from `scene` before it is moved into scene_. Members initialise in the
// order the class declares them, so scene_ must be declared after the three flags, and settings_
// before period_. The flags are read once and kept when takeOn later reopens the scene from the
// same setting.
VirtualDisplay::VirtualDisplay(IOFramebuffer* framebuffer, int index, std::unique_ptr<SceneSource> scene,
                               Owner& owner, Settings settings)
    : framebuffer_(framebuffer), index_(index), owner_(owner), settings_(std::move(settings)),
      sceneCursor_(scene->capabilities().hasCursor), ownPointer_(scene->capabilities().cursorMovesOnItsOwn),
      holdsOutput_(scene->capabilities().holdsDesktopOutput),
      period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1.0 / settings_.framesPerSecond))),
      scene_(std::move(scene))
{
    framebuffer_->retain();
}

VirtualDisplay::~VirtualDisplay()
{
    stop();
    framebuffer_->release();
}

// Asks for a probe before the thread exists, so the first thing run() does is read the connector;
// no frame is drawn until that probe allows it.
void VirtualDisplay::start()
{
    {
        std::lock_guard lock(mutex_);
        probeRequested_ = true;
    }
    thread_ = std::thread([this] { run(); });
}

void VirtualDisplay::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        drawing_ = false;
    }
    // stopping_ is set under mutex_ before this wake, so the thread either sees it in its loop
    // condition or is already waiting and gets the notification.
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // The gate is taken only after the join, because the thread takes it itself in probe and in
    // the hand-over of frames and cursors. The order is the gate first, then mutex_, as elsewhere
    // in this class.
    IOKernelGate::Hold gate;
    std::lock_guard lock(mutex_);
    if (map_)
        map_->release();
    map_ = nullptr;
}

void VirtualDisplay::connectionChanged()
{
    {
        // Waits for a frame being drawn; none starts until the probe says so.
        std::lock_guard lock(mutex_);
        drawing_ = false;
        probeRequested_ = true;
    }
    wake_.notify_all();
}

// The display thread's loop. mutex_ is held while it decides and while the scene draws, and is
// released around whatever takes the gate, since the gate must come before mutex_. After each
// unlocked stretch the loop tests all its conditions again.
void VirtualDisplay::run()
{
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (probeRequested_) {
            probeRequested_ = false;
            lock.unlock();
            probe();
            // Destroys a scene that goAway set aside. It happens here, after probe has let go of
            // the gate and with mutex_ free, so that closing the scene holds up neither.
            retired_.reset();
            lock.lock();
            // The frame clock restarts after a probe, so the first frame is due at once.
            next = std::chrono::steady_clock::now();
            continue;
        }
        if (!drawing_) {
            // No predicate is needed: a spurious wake only goes round the loop and tests the
            // conditions again.
            wake_.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < next) {
            wake_.wait_until(lock, next);
            continue;
        }

        // While drawing_ is true, map_ and scene_ are both set: probe turns it on only when takeOn
        // supplied them, and whoever drops either one clears drawing_ under the same lock.
        uint8_t* pixels = reinterpret_cast<uint8_t*>(map_->getVirtualAddress());
        const SceneDraw result = scene_->draw(pixels, mode_.width, mode_.height, mode_.stride, frameNumber_++);
        // A late frame is dropped rather than drawn in a burst to catch up.
        next += period_;
        // At 60 frames a second the period is about 16.7 ms. A frame due at 100 ms but begun at
        // 110 leaves the next due at 116.7; begun at 140, it moves the next to 156.7 and the
        // frames between are skipped.
        if (next < now)
            next = now + period_;
        if (result == SceneDraw::Failed) {
            drawing_ = false;
            // The reason is copied because the next statement destroys the scene that owns the
            // string.
            const std::string why = scene_->error();
            scene_.reset();  // reopened at the next connection
            lock.unlock();
            report("the scene stopped: " + why);
            lock.lock();
            continue;
        }
        const bool problem = !scene_->problem().empty();
        // A scene with its own pointer is asked after unchanged frames too, since the pointer can
        // move without any pixel changing.
        if (result == SceneDraw::Changed || sceneCursor_ || problem) {
            lock.unlock();
            if (problem)
                report(scene_->problem());
            if (result == SceneDraw::Changed)
                frameFinished(scene_->showsNotice());
            if (sceneCursor_)
                handOverSceneCursor();
            lock.lock();
        }
        // The busy time runs from the start of the draw to the end of the hand-over, waits for the
        // gate included. A failed draw is counted in neither total.
        busyTicks_.fetch_add((std::chrono::steady_clock::now() - now).count());
        framesDrawn_.fetch_add(1);
    }
}

// Runs on the display thread with the gate held throughout, so goAway and takeOn can call the
// framebuffer and the owner. mutex_ is taken only at the end, to publish the new map, mode and
// drawing state together.
void VirtualDisplay::probe()
{
    IOKernelGate::Hold gate;
    uintptr_t enabled = 0;
    const IOReturn status = framebuffer_->getAttributeForConnection(0, kConnectionEnable, &enabled);
    if (status != kIOReturnSuccess)
        report("cannot read the connector's state: " + Hex(status));
    if (status != kIOReturnSuccess || !enabled) {
        goAway();
        return;
    }

    DisplayMode mode;
    IOMemoryMap* map = nullptr;
    const bool draw = takeOn(mode, map);
    std::lock_guard lock(mutex_);
    if (map_)
        map_->release();
    map_ = map;
    mode_ = mode;
    // A probe that a newer change overtook leaves the drawing to the next one.
    drawing_ = draw && !probeRequested_ && !stopping_;
    // The scene notices a new address or geometry by itself, but a new map may land at the old
    // address with the old size; without this the scene would draw only its changes over memory it
    // has not filled.
    if (scene_)
        scene_->invalidate();
}

// Reads what the window system needs to show the display, sets the mode and
// maps the aperture. False when there is nothing to draw into; the display
// may still be present then.
bool VirtualDisplay::takeOn(DisplayMode& mode, IOMemoryMap*& map)
{
    const IOItemCount count = framebuffer_->getDisplayModeCount();
    std::vector<IODisplayModeID> modes(count);
    IODisplayModeID current = 0;
    IOIndex depth = 0;
    if (count == 0 || framebuffer_->getDisplayModes(modes.data()) != kIOReturnSuccess) {
        report("offers no display modes");
        goAway();
        return false;
    }
    // An unreadable current mode, or one missing from the list, is replaced by the first mode on
    // offer.
    if (framebuffer_->getCurrentDisplayMode(&current, &depth) != kIOReturnSuccess
        || std::find(modes.begin(), modes.end(), current) == modes.end())
        current = modes.front();

    IODisplayModeInformation information = {};
    IOPixelInformation pixels = {};
    IOReturn status = framebuffer_->getInformationForDisplayMode(current, &information);
    if (status == kIOReturnSuccess)
        status = framebuffer_->getPixelInformation(current, 0, kIOFBSystemAperture, &pixels);
    if (status != kIOReturnSuccess) {
        report("cannot describe mode " + std::to_string(current) + ": " + Hex(status));
        goAway();
        return false;
    }
    // Sizes are 32-bit unsigned on the driver's side and int here: a row
    // that only fits by wrapping around, or a size beyond int, is no layout
    // we can draw or place.
    constexpr uint32_t kLargest = std::numeric_limits<int>::max();
    // The masks are the 0xXXRRGGBB word the scenes write, and a stride that is a multiple of 4 is
    // what SceneSource::draw demands. activeWidth needs no limit of its own: it is at most a
    // quarter of bytesPerRow, which is limited.
    const bool ourLayout = pixels.bitsPerPixel == 32 && pixels.pixelType == kIORGBDirectPixels
                           && pixels.componentMasks[0] == 0xFF0000 && pixels.componentMasks[1] == 0xFF00
                           && pixels.componentMasks[2] == 0xFF && pixels.bytesPerRow % 4 == 0
                           && pixels.bytesPerRow >= uint64_t{pixels.activeWidth} * 4
                           && pixels.bytesPerRow <= kLargest && pixels.activeHeight <= kLargest
                           && pixels.activeWidth > 0 && pixels.activeHeight > 0
                           && pixels.activeWidth == information.nominalWidth
                           && pixels.activeHeight == information.nominalHeight;
    if (!ourLayout) {
        report("mode " + std::to_string(current) + " has a pixel layout we do not draw (" + pixels.pixelFormat
               + ", " + std::to_string(pixels.bitsPerPixel) + " bits, " + std::to_string(pixels.bytesPerRow)
               + " bytes a row)");
        goAway();
        return false;
    }
    status = framebuffer_->setDisplayMode(current, 0);
    if (status != kIOReturnSuccess) {
        report("refused mode " + std::to_string(current) + ": " + Hex(status));
        goAway();
        return false;
    }
    mode = {static_cast<int>(pixels.activeWidth), static_cast<int>(pixels.activeHeight),
            static_cast<int>(pixels.bytesPerRow), readModelNumber()};

    // A display that comes, or comes back in another mode, gets the cursor
    // anew; probing a display that stays as it was sends nothing.
    const bool changed = !present_ || mode.width != mode_.width || mode.height != mode_.height
                         || mode.stride != mode_.stride || mode.modelNumber != mode_.modelNumber;
    if (changed) {
        if (!sceneCursor_) {
            IOFramebufferCursorImage arrow = FramebufferCursorImage(DefaultCursorImage());
            if ((status = framebuffer_->setCursorImage(&arrow)) != kIOReturnSuccess)
                report("refused the cursor image: " + Hex(status));
        }
        // Forgetting the serial makes handOverSceneCursor send the scene's image again to a
        // display that has just come or changed mode.
        sentImageSerial_ = 0;
        sentCursor_.reset();  // the first placement is sent whatever it is
        // Set before the owner is told, because placeCursor ignores a display that is not present.
        // From here on the display stays present even if the mapping or the scene below fails; it
        // is just not drawn.
        present_ = true;
        owner_.presenceChanged(*this, mode);
    }

    map = mapAperture(mode);
    if (!map)
        return false;
    // The scene is gone after a failed draw, or after goAway retired one that held a desktop
    // monitor.
    if (!scene_) {
        SceneSource::Opened opened = SceneSource::Create(settings_.scene, index_);
        if (!opened.source) {
            report("cannot reopen the scene: " + opened.error);
            return false;
        }
        scene_ = std::move(opened.source);
    }
    // Success clears the remembered problem, so the same one is logged again if it comes back
    // later.
    lastProblem_.clear();
    settings_.log("display " + std::to_string(index_) + ": drawing " + Size(mode.width, mode.height) + ", "
                  + std::to_string(mode.stride) + " bytes a row");
    return true;
}

IOMemoryMap* VirtualDisplay::mapAperture(const DisplayMode& mode)
{
    IODeviceMemory* aperture = framebuffer_->getApertureRange(kIOFBSystemAperture);
    if (!aperture) {
        report("no pixel memory for " + Size(mode.width, mode.height) + "; not drawing");
        return nullptr;
    }
    IOMemoryMap* map = aperture->map();
    aperture->release();  // the map keeps the memory
    // The last row needs only its visible pixels, as scenes never write past the end of a row. For
    // 1920 x 1080 with 8192 bytes a row that is 8192 x 1079 + 7680 = 8846848 bytes.
    const uint64_t needed = static_cast<uint64_t>(mode.stride) * (mode.height - 1) + mode.width * 4ull;
    if (map && map->getLength() >= needed)
        return map;
    report(map ? "the pixel memory holds " + std::to_string(map->getLength()) + " bytes, too few for "
                     + Size(mode.width, mode.height)
               : "cannot map the pixel memory");
    if (map)
        map->release();
    return nullptr;
}

// Returns 0 when there is no identification block or it is too short to hold both bytes of the
// code.
uint32_t VirtualDisplay::readModelNumber()
{
    if (!framebuffer_->hasDDCConnect(0))
        return 0;
    UInt8 block[kDDCBlockSize] = {};
    IOByteCount length = sizeof block;
    if (framebuffer_->getDDCBlock(0, 1, kDDCBlockTypeEDID, 0, block, &length) != kIOReturnSuccess
        || length <= kProductCodeOffset + 1)
        return 0;
    // The low byte comes first: bytes 0x34, 0x12 give 0x1234.
    return block[kProductCodeOffset] | static_cast<uint32_t>(block[kProductCodeOffset + 1]) << 8;
}

// Called with the gate held and mutex_ free, from probe and takeOn. It may run for a display that
// is already gone: the map is then null, and present_ keeps the owner from being told twice.
void VirtualDisplay::goAway()
{
    {
        std::lock_guard lock(mutex_);
        drawing_ = false;
        if (map_)
            map_->release();
        map_ = nullptr;
    }
    // A display that goes takes its monitor off the desktop with it.
    if (holdsOutput_ && scene_)
        retired_ = std::move(scene_);
    if (present_) {
        present_ = false;
        sentCursor_.reset();
        owner_.presenceChanged(*this, std::nullopt);
    }
}

void VirtualDisplay::placeCursor(std::optional<CGPoint> local)
{
    // Recorded even when nothing is sent from here, because handOverSceneCursor uses it to decide
    // whether the scene's pointer shows.
    cursorHere_ = local.has_value();
    if (sceneCursor_ || !present_)
        return;
    const SceneCursorImage& arrow = DefaultCursorImage();
    // A hardware cursor is placed by its image's top-left corner.
    CursorState state;
    // floor rounds towards minus infinity where a plain cast rounds towards zero: -0.5 becomes -1,
    // not 0. With a hot spot of 4, x = 100.7 becomes 100 - 4 = 96.
    if (local)
        state = {static_cast<SInt32>(std::floor(local->x)) - arrow.hotX,
                 static_cast<SInt32>(std::floor(local->y)) - arrow.hotY, true};
    else if (sentCursor_)
        state = {sentCursor_->x, sentCursor_->y, false};
    // Leaving the display repeats the last place with only the visibility changed; if nothing was
    // sent yet, the default state goes out.
    sendCursorState(state);
}

void VirtualDisplay::frameFinished(bool notice)
{
    IOKernelGate::Hold gate;
    {
        std::lock_guard lock(mutex_);
        // The lock was free since the draw, so a connection change may have cleared drawing_
        // meanwhile; such a frame is not announced.
        if (!drawing_)
            return;  // the display went while the frame was drawn
        noticeShown_ = notice;
    }
    framebuffer_->frameDrawn(++framesChanged_, notice);
}

void VirtualDisplay::handOverSceneCursor()
{
    // Read before taking the gate: this thread alone uses the scene while it runs.
    const SceneCursorImage* image = scene_ ? scene_->cursorImage() : nullptr;
    const SceneCursorState pointer = scene_ ? scene_->cursorState() : SceneCursorState{};
    IOKernelGate::Hold gate;
    {
        std::lock_guard lock(mutex_);
        if (!drawing_)
            return;  // the display went while we were not looking
    }
    // The serial is stored before the call, so a refused image is not tried again on each frame.
    // The image goes out before the position, which is worked out from its hot spot.
    if (image && image->serial != sentImageSerial_) {
        sentImageSerial_ = image->serial;
        IOFramebufferCursorImage record = FramebufferCursorImage(*image);
        if (const IOReturn status = framebuffer_->setCursorImage(&record); status != kIOReturnSuccess)
            report("refused the scene's " + Size(image->width, image->height) + " cursor image: " + Hex(status));
    }
    const int hotX = image ? image->hotX : 0;
    const int hotY = image ? image->hotY : 0;
    // A scene pointer that is only the display system's cursor shows while that cursor is on this
    // display; one that is also the user's mouse shows wherever the scene reports it visible.
    const bool visible = pointer.visible && (cursorHere_ || ownPointer_);
    // A pointer elsewhere on the desktop keeps the place it left from, so
    // its moves there tell the host nothing.
    if (!visible && sentCursor_)
        sendCursorState({sentCursor_->x, sentCursor_->y, false});
    else
        sendCursorState({pointer.x - hotX, pointer.y - hotY, visible});
}

void VirtualDisplay::sendCursorState(const CursorState& state)
{
    // An empty sentCursor_ equals no state, so the first call after a reset gets through.
    if (sentCursor_ == state)
        return;
    sentCursor_ = state;
    framebuffer_->setCursorState(state.x, state.y, state.visible);
}

void VirtualDisplay::report(const std::string& problem)
{
    // Only a direct repeat is dropped, which keeps a problem met at each probe from filling the
    // log; a different problem in between lets the first be logged again.
    if (problem == lastProblem_)
        return;
    lastProblem_ = problem;
    settings_.log("display " + std::to_string(index_) + ": " + problem);
}
