// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipeWireStream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <cstring>
#include <mutex>

namespace {

// Cursor bitmaps come inline in the metadata; mutter asks for room for 384 x 384.
constexpr int kLargestCursor = 512;
// How long a picture is waited for after the size is agreed, in seconds, and
// how many times the stream is started again for one.
constexpr time_t kPictureWait = 1;
constexpr int kRestarts = 5;

constexpr size_t CursorMetaSize(int width, int height)
{
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<size_t>(width) * height * 4;
}

struct ThreadLoopFree {
    void operator()(pw_thread_loop* loop) const { pw_thread_loop_destroy(loop); }
};
struct ContextFree {
    void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreFree {
    void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamFree {
    void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};

// Takes the loop's lock for the calls that touch the stream from outside its thread.
class LoopLock {
public:
    explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

// The formats we copy as they are: 32 bits, blue first.
const spa_pod* BuildFormat(spa_pod_builder& builder, int width, int height)
{
    spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    spa_fraction rate{0, 1};
    spa_fraction maxDefault{60, 1}, maxLeast{1, 1}, maxMost{360, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate),
        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&maxDefault, &maxLeast, &maxMost)));
}

// Converts a cursor bitmap to premultiplied 0xAARRGGBB words; false for a
// format we do not read.
bool ReadBitmap(const spa_meta_bitmap& bitmap, SceneCursorImage& image)
{
    const auto* rows = reinterpret_cast<const uint8_t*>(&bitmap) + bitmap.offset;
    int r, g, b, a;
    switch (bitmap.format) {
    case SPA_VIDEO_FORMAT_RGBA: r = 0, g = 1, b = 2, a = 3; break;
    case SPA_VIDEO_FORMAT_BGRA: r = 2, g = 1, b = 0, a = 3; break;
    case SPA_VIDEO_FORMAT_ARGB: r = 1, g = 2, b = 3, a = 0; break;
    case SPA_VIDEO_FORMAT_ABGR: r = 3, g = 2, b = 1, a = 0; break;
    default: return false;
    }
    image.width = static_cast<int>(bitmap.size.width);
    image.height = static_cast<int>(bitmap.size.height);
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* p = rows + static_cast<ptrdiff_t>(y) * bitmap.stride;
        for (int x = 0; x < image.width; ++x, p += 4)
            image.pixels[static_cast<size_t>(y) * image.width + x] =
                uint32_t(p[a]) << 24 | uint32_t(p[r]) << 16 | uint32_t(p[g]) << 8 | p[b];
    }
    return true;
}

} // namespace

struct PipeWireStream::State {
    Sink& sink;
    std::unique_ptr<pw_thread_loop, ThreadLoopFree> loop;
    std::unique_ptr<pw_context, ContextFree> context;
    std::unique_ptr<pw_core, CoreFree> core;
    std::unique_ptr<pw_stream, StreamFree> stream;
    spa_hook coreListener{};
    spa_hook streamListener{};
    spa_source* pictureTimer = nullptr;

    mutable std::mutex sizeMutex;
    Size size;  // guarded by sizeMutex

    // The loop's thread only.
    bool ended = false;
    bool streaming = false;
    bool pictureSinceFormat = false;
    int restarts = 0;  // since the last picture
    SceneCursorImage cursorImage;
    uint64_t cursorSerial = 0;

    explicit State(Sink& s) : sink(s) {}

    void end(const std::string& reason)
    {
        if (ended)
            return;
        ended = true;
        sink.streamEnded(reason);
    }

    // mutter 43 may paint a new or resized virtual monitor before it watches
    // it, and then sends no picture until something on it changes: a still
    // desktop would stay blank. Paused and started again, the stream has it
    // paint afresh; so once the size is agreed, a picture is waited for.
    void armPictureTimer(bool on)
    {
        timespec due{on ? kPictureWait : 0, 0};
        timespec never{0, 0};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop.get()), pictureTimer, &due, &never, false);
    }

    void pictureDue()
    {
        if (pictureSinceFormat || ended || restarts >= kRestarts)
            return;
        ++restarts;
        pw_stream_set_active(stream.get(), false);
        pw_stream_set_active(stream.get(), true);
        armPictureTimer(true);
    }

    void formatChanged(const spa_pod* param)
    {
        spa_video_info_raw info{};
        if (!param || spa_format_video_raw_parse(param, &info) < 0)
            return;
        {
            std::lock_guard lock(sizeMutex);
            size = {static_cast<int>(info.size.width), static_cast<int>(info.size.height)};
        }
        pictureSinceFormat = false;
        armPictureTimer(true);
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[3];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
            SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64, 64), CursorMetaSize(1, 1),
                                                          CursorMetaSize(kLargestCursor, kLargestCursor))));
        pw_stream_update_params(stream.get(), params, 3);
    }

    void process()
    {
        // Only the newest picture matters: older queued ones go back at once.
        pw_buffer* newest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(stream.get())) {
            if (newest) {
                deliver(newest, /*pixels=*/false);
                pw_stream_queue_buffer(stream.get(), newest);
            }
            newest = b;
        }
        if (!newest)
            return;
        deliver(newest, /*pixels=*/true);
        pw_stream_queue_buffer(stream.get(), newest);
    }

    // Cursor updates of every buffer count; pixels only of the newest.
    void deliver(pw_buffer* buffer, bool pixels)
    {
        spa_buffer* b = buffer->buffer;
        deliverCursor(b);
        if (!pixels || b->n_datas < 1)
            return;
        const auto* header =
            static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
        if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED))
            return;
        const spa_data& data = b->datas[0];
        // Cursor-only updates come without pixels: never a black frame.
        if (!data.data || !data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            return;
        Size now;
        {
            std::lock_guard lock(sizeMutex);
            now = size;
        }
        const int stride = data.chunk->stride > 0 ? data.chunk->stride : now.width * 4;
        if (now.width <= 0 || now.height <= 0 || stride < now.width * 4
            || static_cast<uint64_t>(data.chunk->offset) + static_cast<uint64_t>(stride) * (now.height - 1)
                       + static_cast<uint64_t>(now.width) * 4
                   > data.maxsize)
            return;
        if (!pictureSinceFormat) {
            pictureSinceFormat = true;
            restarts = 0;
            armPictureTimer(false);
        }
        sink.frameArrived({static_cast<const uint8_t*>(data.data) + data.chunk->offset, now.width, now.height, stride});
    }

    void deliverCursor(spa_buffer* b)
    {
        const auto* cursor =
            static_cast<const spa_meta_cursor*>(spa_buffer_find_meta_data(b, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (!cursor)
            return;
        PipeWireCursor update;
        // The compositor clears the id while its pointer is hidden or off
        // this monitor; the last position must not stay drawn.
        if (!spa_meta_cursor_is_valid(cursor)) {
            sink.cursorChanged(update);
            return;
        }
        update.visible = true;
        update.x = cursor->position.x;
        update.y = cursor->position.y;
        const spa_meta* meta = spa_buffer_find_meta(b, SPA_META_Cursor);
        if (cursor->bitmap_offset >= sizeof(spa_meta_cursor)
            && cursor->bitmap_offset + sizeof(spa_meta_bitmap) <= meta->size) {
            const auto* bitmap = reinterpret_cast<const spa_meta_bitmap*>(
                reinterpret_cast<const uint8_t*>(cursor) + cursor->bitmap_offset);
            const uint64_t end = cursor->bitmap_offset + bitmap->offset
                                 + static_cast<uint64_t>(bitmap->stride) * bitmap->size.height;
            if (spa_meta_bitmap_is_valid(bitmap)) {
                if (bitmap->offset == 0 || bitmap->size.width == 0 || bitmap->size.height == 0) {
                    update.visible = false;  // an empty image hides the pointer
                } else if (bitmap->offset >= sizeof(spa_meta_bitmap) && end <= meta->size
                           && bitmap->stride >= static_cast<int32_t>(bitmap->size.width * 4)
                           && ReadBitmap(*bitmap, cursorImage)) {
                    cursorImage.hotX = cursor->hotspot.x;
                    cursorImage.hotY = cursor->hotspot.y;
                    cursorImage.serial = ++cursorSerial;
                    update.image = &cursorImage;
                }
            }
        }
        sink.cursorChanged(update);
    }
};

namespace {

PipeWireStream::State& StateOf(void* data)
{
    return *static_cast<PipeWireStream::State*>(data);
}

void OnCoreError(void* data, uint32_t id, int, int res, const char* message)
{
    if (id == PW_ID_CORE)
        StateOf(data).end(std::string("PipeWire: ") + (message ? message : spa_strerror(res)));
}

void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    PipeWireStream::State& s = StateOf(data);
    if (state == PW_STREAM_STATE_STREAMING)
        s.streaming = true;
    if (state == PW_STREAM_STATE_ERROR)
        s.end(std::string("PipeWire stream: ") + (error ? error : "error"));
    else if (state == PW_STREAM_STATE_UNCONNECTED)
        s.end("the PipeWire stream's producer went away");
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param)
{
    if (id == SPA_PARAM_Format)
        StateOf(data).formatChanged(param);
}

void OnProcess(void* data)
{
    StateOf(data).process();
}

void OnPictureDue(void* data, uint64_t)
{
    StateOf(data).pictureDue();
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = OnCoreError;
    return events;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = OnStateChanged;
    events.param_changed = OnParamChanged;
    events.process = OnProcess;
    return events;
}();

} // namespace

std::unique_ptr<PipeWireStream> PipeWireStream::Connect(uint32_t node, int width, int height, Sink& sink,
                                                        std::string& error)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    auto state = std::make_unique<State>(sink);
    state->loop.reset(pw_thread_loop_new("skervalin-pw", nullptr));
    if (!state->loop) {
        error = "PipeWire: cannot make a loop";
        return nullptr;
    }
    state->context.reset(pw_context_new(pw_thread_loop_get_loop(state->loop.get()), nullptr, 0));
    if (!state->context) {
        error = "PipeWire: cannot make a context";
        return nullptr;
    }
    if (pw_thread_loop_start(state->loop.get()) < 0) {
        error = "PipeWire: cannot start the loop";
        return nullptr;
    }
    std::unique_ptr<PipeWireStream> stream(new PipeWireStream(std::move(state)));
    State& s = *stream->state_;
    LoopLock lock(s.loop.get());
    s.core.reset(pw_context_connect(s.context.get(), nullptr, 0));
    if (!s.core) {
        error = std::string("PipeWire: cannot connect to the daemon: ") + std::strerror(errno);
        return nullptr;
    }
    pw_core_add_listener(s.core.get(), &s.coreListener, &kCoreEvents, &s);
    s.pictureTimer = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop.get()), OnPictureDue, &s);
    if (!s.pictureTimer) {
        error = "PipeWire: cannot make a timer";
        return nullptr;
    }
    s.stream.reset(pw_stream_new(s.core.get(), "skervalin-display",
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                   PW_KEY_MEDIA_ROLE, "Screen", nullptr)));
    if (!s.stream) {
        error = "PipeWire: cannot make a stream";
        return nullptr;
    }
    pw_stream_add_listener(s.stream.get(), &s.streamListener, &kStreamEvents, &s);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {BuildFormat(builder, width, height)};
    const int r = pw_stream_connect(s.stream.get(), PW_DIRECTION_INPUT, node,
                                    static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS
                                                                 | PW_STREAM_FLAG_DONT_RECONNECT),
                                    params, 1);
    if (r < 0) {
        error = std::string("PipeWire: cannot connect to node ") + std::to_string(node) + ": " + spa_strerror(r);
        return nullptr;
    }
    return stream;
}

PipeWireStream::PipeWireStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireStream::~PipeWireStream()
{
    // Stopping the loop first: no callback runs while the objects go.
    pw_thread_loop_stop(state_->loop.get());
    if (state_->stream) {
        spa_hook_remove(&state_->streamListener);
        pw_stream_disconnect(state_->stream.get());
    }
    state_->stream.reset();
    if (state_->pictureTimer)
        pw_loop_destroy_source(pw_thread_loop_get_loop(state_->loop.get()), state_->pictureTimer);
    if (state_->core)
        spa_hook_remove(&state_->coreListener);
    state_->core.reset();
    state_->context.reset();
    state_->loop.reset();
}

bool PipeWireStream::resize(int width, int height, std::string& error)
{
    LoopLock lock(state_->loop.get());
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {BuildFormat(builder, width, height)};
    if (const int r = pw_stream_update_params(state_->stream.get(), params, 1); r < 0) {
        error = std::string("PipeWire: cannot offer ") + std::to_string(width) + "x" + std::to_string(height) + ": "
                + spa_strerror(r);
        return false;
    }
    return true;
}

PipeWireStream::Size PipeWireStream::negotiated() const
{
    std::lock_guard lock(state_->sizeMutex);
    return state_->size;
}
