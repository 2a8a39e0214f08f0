// x11:DISPLAY: mirrors an X screen (an Xvfb acting as the extra monitor, say)
// into the framebuffer. The picture comes through MIT-SHM, so the server
// writes it straight into memory we share with it, and only after the server
// reported damage (XDamage): a still screen is not read at all. The pointer
// comes through XFixes and is handed on as the display's hardware cursor,
// never painted.
#include "SceneBackends.h"
#include "X11Connection.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// An XImage whose pixels live in a shared-memory segment attached by the server.
class ShmImage {
public:
    static std::unique_ptr<ShmImage> Create(X11Connection& x, Visual* visual, int depth, int width, int height,
                                            std::string& error)
    {
        std::unique_ptr<ShmImage> image(new ShmImage(x));
        image->image_ = XShmCreateImage(x.display(), visual, depth, ZPixmap, nullptr, &image->segment_, width, height);
        if (!image->image_) {
            error = "XShmCreateImage failed";
            return nullptr;
        }
        image->segment_.shmid =
            shmget(IPC_PRIVATE, static_cast<size_t>(image->image_->bytes_per_line) * height, IPC_CREAT | 0600);
        if (image->segment_.shmid < 0) {
            error = std::string("shmget: ") + std::strerror(errno);
            return nullptr;
        }
        image->segment_.shmaddr = static_cast<char*>(shmat(image->segment_.shmid, nullptr, 0));
        // Marked for removal at once: the segment then goes when both sides detach, even if we crash.
        shmctl(image->segment_.shmid, IPC_RMID, nullptr);
        if (image->segment_.shmaddr == reinterpret_cast<char*>(-1)) {
            image->segment_.shmaddr = nullptr;
            error = std::string("shmat: ") + std::strerror(errno);
            return nullptr;
        }
        image->image_->data = image->segment_.shmaddr;
        image->segment_.readOnly = False;
        x.sync();  // so that the error below is the attach's own
        XShmAttach(x.display(), &image->segment_);
        if (const int code = x.sync()) {
            error = "XShmAttach: " + x.errorText(code);
            return nullptr;
        }
        image->attached_ = true;
        return image;
    }

    ~ShmImage()
    {
        if (attached_ && !x_.lost()) {
            XShmDetach(x_.display(), &segment_);
            x_.sync();
        }
        if (image_) {
            image_->data = nullptr;  // not Xlib's to free
            XDestroyImage(image_);
        }
        if (segment_.shmaddr)
            shmdt(segment_.shmaddr);
    }

    XImage* get() const { return image_; }
    int width() const { return image_->width; }
    int height() const { return image_->height; }

private:
    explicit ShmImage(X11Connection& x) : x_(x) {}

    X11Connection& x_;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    bool attached_ = false;
};

struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};

class X11Scene final : public SceneSource {
public:
    // damageEventBase: negative when the server has no XDamage; every frame
    // is then read.
    X11Scene(std::unique_ptr<X11Connection> x, int fixesEventBase, int damageEventBase)
        : x_(std::move(x)), fixesEventBase_(fixesEventBase), damageEventBase_(damageEventBase)
    {
        Display* display = x_->display();
        const int screen = DefaultScreen(display);
        root_ = RootWindow(display, screen);
        visual_ = DefaultVisual(display, screen);
        depth_ = DefaultDepth(display, screen);
        screenWidth_ = DisplayWidth(display, screen);
        screenHeight_ = DisplayHeight(display, screen);
        XSelectInput(display, root_, StructureNotifyMask);
        XFixesSelectCursorInput(display, root_, XFixesDisplayCursorNotifyMask);
        if (damageEventBase_ >= 0)
            damage_ = XDamageCreate(display, root_, XDamageReportNonEmpty);
    }

    ~X11Scene() override
    {
        if (damage_ && !x_->lost()) {
            XDamageDestroy(x_->display(), damage_);
            x_->sync();
        }
    }

    SceneCapabilities capabilities() const override
    {
        return {.changesEveryFrame = false, .carriesFrameStamp = false, .hasCursor = true};
    }

    const SceneCursorImage* cursorImage() const override { return &cursor_; }
    SceneCursorState cursorState() const override { return state_; }

protected:
    SceneDraw drawFrame(const SceneTarget& target, uint64_t, bool fresh) override
    {
        if (x_->lost())
            return fail("lost the connection to X display \"" + x_->name() + "\"");
        readEvents();

        // The screen's part that the mode shows; the rest of the mode stays black.
        const int width = std::min(target.width, screenWidth_);
        const int height = std::min(target.height, screenHeight_);
        if (!image_ || image_->width() != width || image_->height() != height) {
            image_.reset();
            std::string error;
            image_ = ShmImage::Create(*x_, visual_, depth_, width, height, error);
            if (!image_)
                return fail(error);
            fresh = true;  // the black border moved
        }
        // Nothing drawn since the last read: the framebuffer holds it already.
        // The pointer's query is then the round trip that finds a server gone.
        if (damage_ && !fresh && !damaged_) {
            updateCursor(target.width, target.height);
            if (x_->lost())
                return fail("lost the connection to X display \"" + x_->name() + "\"");
            return SceneDraw::Unchanged;
        }
        if (damage_) {
            // Cleared before the read: what is drawn during it reports again.
            XDamageSubtract(x_->display(), damage_, None, None);
            damaged_ = false;
        }
        if (!XShmGetImage(x_->display(), root_, image_->get(), 0, 0, AllPlanes)) {
            const int code = x_->sync();
            return fail(x_->lost() ? "lost the connection to X display \"" + x_->name() + "\""
                                   : "XShmGetImage on X display \"" + x_->name() + "\": " + x_->errorText(code));
        }

        bool changed = fresh;
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        for (int y = 0; y < height; ++y) {
            const char* source = image_->get()->data + static_cast<size_t>(y) * image_->get()->bytes_per_line;
            uint32_t* row = target.row(y);
            // Comparing first keeps an idle screen from rewriting the whole framebuffer.
            if (fresh || std::memcmp(row, source, rowBytes) != 0) {
                std::memcpy(row, source, rowBytes);
                changed = true;
            }
        }
        if (fresh) {
            for (int y = 0; y < target.height; ++y) {
                uint32_t* row = target.row(y);
                const int from = y < height ? width : 0;
                std::fill(row + from, row + target.width, 0xFF000000u);
            }
        }

        updateCursor(target.width, target.height);
        return changed ? SceneDraw::Changed : SceneDraw::Unchanged;
    }

private:
    void readEvents()
    {
        Display* display = x_->display();
        while (!x_->lost() && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == fixesEventBase_ + XFixesCursorNotify)
                cursorChanged_ = true;
            else if (damageEventBase_ >= 0 && event.type == damageEventBase_ + XDamageNotify)
                damaged_ = true;
            else if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
                screenWidth_ = event.xconfigure.width;
                screenHeight_ = event.xconfigure.height;
            }
        }
    }

    void updateCursor(int width, int height)
    {
        Display* display = x_->display();
        if (cursorChanged_) {
            cursorChanged_ = false;
            if (std::unique_ptr<XFixesCursorImage, XFreeDeleter> image{XFixesGetCursorImage(display)})
                takeImage(*image);
        }
        Window root, child;
        int x = 0, y = 0, windowX, windowY;
        unsigned mask;
        const bool onScreen = XQueryPointer(display, root_, &root, &child, &x, &y, &windowX, &windowY, &mask);
        state_ = {x, y, onScreen && !blank_ && x >= 0 && y >= 0 && x < std::min(width, screenWidth_)
                            && y < std::min(height, screenHeight_)};
    }

    void takeImage(const XFixesCursorImage& image)
    {
        // Xlib hands the 32-bit pixels over in longs.
        std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint32_t>(image.pixels[i]);
        if (cursor_.serial && pixels == cursor_.pixels && image.width == cursor_.width
            && image.height == cursor_.height && image.xhot == cursor_.hotX && image.yhot == cursor_.hotY)
            return;
        blank_ = std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p >> 24) == 0; });
        cursor_ = {image.width, image.height, image.xhot, image.yhot, std::move(pixels), cursor_.serial + 1};
    }

    std::unique_ptr<X11Connection> x_;
    const int fixesEventBase_;
    const int damageEventBase_;
    Damage damage_ = 0;
    bool damaged_ = true;  // read the first frame whatever was reported
    Window root_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    std::unique_ptr<ShmImage> image_;
    bool cursorChanged_ = true;  // fetch the first image on the first draw
    bool blank_ = false;         // the image is fully transparent: a hidden pointer
    SceneCursorImage cursor_;
    SceneCursorState state_;
};

// The framebuffer's layout, 32-bit 0x00RRGGBB words in little-endian order, is
// the usual 24-bit TrueColor screen; anything else would need a conversion.
bool HasFramebufferLayout(Display* display, std::string& why)
{
    const int screen = DefaultScreen(display);
    const Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    int bitsPerPixel = 0;
    int count = 0;
    if (std::unique_ptr<XPixmapFormatValues, XFreeDeleter> formats{XListPixmapFormats(display, &count)})
        for (int i = 0; i < count; ++i)
            if (formats.get()[i].depth == depth)
                bitsPerPixel = formats.get()[i].bits_per_pixel;
    if ((depth == 24 || depth == 32) && bitsPerPixel == 32 && ImageByteOrder(display) == LSBFirst
        && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF)
        return true;
    why = "depth " + std::to_string(depth) + ", " + std::to_string(bitsPerPixel) + " bits a pixel";
    return false;
}

} // namespace

SceneSource::Opened OpenX11Scene(const std::string& name)
{
    std::string error;
    std::unique_ptr<X11Connection> x = X11Connection::Open(name, error);
    if (!x)
        return {nullptr, SceneStatus::DisplayUnavailable, error};
    Display* display = x->display();
    const std::string where = "X display \"" + name + "\"";

    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(display, &major, &minor, &pixmaps))
        return {nullptr, SceneStatus::Unsupported, where + " has no MIT-SHM extension"};
    int fixesEventBase = 0, fixesErrorBase = 0;
    if (!XFixesQueryExtension(display, &fixesEventBase, &fixesErrorBase)
        || !XFixesQueryVersion(display, &major, &minor))
        return {nullptr, SceneStatus::Unsupported, where + " has no XFIXES extension"};
    if (std::string why; !HasFramebufferLayout(display, why))
        return {nullptr, SceneStatus::Unsupported, where + " has a pixel layout we cannot copy (" + why + ")"};

    // A server elsewhere (over TCP, in another IPC namespace) cannot attach
    // our memory; better to know now than at the first frame.
    const int screen = DefaultScreen(display);
    if (!ShmImage::Create(*x, DefaultVisual(display, screen), DefaultDepth(display, screen), 1, 1, error))
        return {nullptr, SceneStatus::Unsupported, where + " cannot share memory with us (" + error + ")"};

    int damageEventBase = -1, damageErrorBase = 0;
    if (!XDamageQueryExtension(display, &damageEventBase, &damageErrorBase))
        damageEventBase = -1;
    auto scene = std::make_unique<X11Scene>(std::move(x), fixesEventBase, damageEventBase);
    return {std::move(scene), SceneStatus::Ok, {}};
}
