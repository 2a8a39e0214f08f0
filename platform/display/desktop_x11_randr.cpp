// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11RandR.h"

#include <libxcvt/libxcvt.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

namespace {

// The deleters let the smart pointers below hand each Xlib or libxcvt result back to its own free
// function, so early returns leak nothing. The library functions may return null, and unique_ptr
// then skips the deleter.
struct ResourcesDeleter {
    void operator()(XRRScreenResources* p) const { XRRFreeScreenResources(p); }
};
struct OutputDeleter {
    void operator()(XRROutputInfo* p) const { XRRFreeOutputInfo(p); }
};
struct CrtcDeleter {
    void operator()(XRRCrtcInfo* p) const { XRRFreeCrtcInfo(p); }
};
struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* p) const { XRRFreeMonitors(p); }
};
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputDeleter>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcDeleter>;

// No other client runs between the grab and the ungrab.
class ServerGrab {
public:
    // Server grabs do not count: one ungrab ends the grab however many were made. A helper called
    // under a grab, such as configure() or setMonitor(), must therefore not create a second
    // ServerGrab, or the rest of its caller's work would run ungrabbed.
    explicit ServerGrab(X11Connection& x) : x_(x) { XGrabServer(x_.display()); }
    ~ServerGrab()
    {
        // Xlib only queues the ungrab. The sync sends it at once; without it the other clients
        // would stay frozen until something else flushed this connection.
        XUngrabServer(x_.display());
        x_.sync();
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

private:
    X11Connection& x_;
};

// Takes a length because RandR mode names come with one. A null name or one shorter than the
// prefix is no match, so the comparison does not read past the end.
bool HasPrefix(const char* name, int length)
{
    const std::string_view prefix = kX11NamePrefix;
    return name && static_cast<size_t>(length) >= prefix.size() && std::string_view(name, prefix.size()) == prefix;
}

// The shared prefix is what removeStale() searches for later; the framebuffer number keeps the
// monitors of different framebuffers apart.
std::string MonitorName(int framebuffer)
{
    return kX11NamePrefix + std::to_string(framebuffer);
}

// Output and size together make the name, so output DP-2 at 1920 x 1080 gives the prefix followed
// by "DP-2-1920x1080". configure() looks this name up before creating a mode.
std::string ModeName(const std::string& output, int width, int height)
{
    return kX11NamePrefix + output + "-" + std::to_string(width) + "x" + std::to_string(height);
}

// The mode Xorg itself would make for this size at 60 Hz (cvt's timings).
std::optional<XRRModeInfo> CvtMode(int width, int height)
{
    // Asks for 60 Hz, neither reduced blanking nor interlaced. The result is malloc'ed, hence
    // FreeDeleter; null means no timings could be made and becomes nullopt.
    std::unique_ptr<libxcvt_mode_info, FreeDeleter> cvt{libxcvt_gen_mode_info(width, height, 60, false, false)};
    if (!cvt)
        return std::nullopt;
    // Zeroing covers what is not copied below: the id, which the server assigns, the skew, and the
    // name, which configure() fills in.
    XRRModeInfo mode{};
    mode.width = cvt->hdisplay;
    mode.height = cvt->vdisplay;
    // For example, 1920 x 1080 at 60 Hz has a clock of 173000 kHz, stored as 173000000. The cast
    // widens the value before the multiplication.
    mode.dotClock = static_cast<unsigned long>(cvt->dot_clock) * 1000;  // cvt counts kHz, RandR Hz
    mode.hSyncStart = cvt->hsync_start;
    mode.hSyncEnd = cvt->hsync_end;
    mode.hTotal = cvt->htotal;
    mode.vSyncStart = cvt->vsync_start;
    mode.vSyncEnd = cvt->vsync_end;
    mode.vTotal = cvt->vtotal;
    mode.modeFlags = cvt->mode_flags;  // libxcvt's flags are RandR's
    return mode;
}

// The pointer returned points into `resources` and is valid just as long as that list. An id that
// is not listed, None included, gives null.
const XRRModeInfo* FindMode(const XRRScreenResources& resources, RRMode id)
{
    for (int i = 0; i < resources.nmode; ++i)
        if (resources.modes[i].id == id)
            return &resources.modes[i];
    return nullptr;
}

// The fields Xorg compares when it names a CRTC's mode: given ours, it may
// answer with a mode of the output's own of the same timings (the dummy
// driver's standard 1920x1080 once the output counts as connected).
bool SameTimings(const XRRModeInfo& a, const XRRModeInfo& b)
{
    // The id and the name are left out on purpose: they differ between two modes that are
    // otherwise the same.
    return a.width == b.width && a.height == b.height && a.dotClock == b.dotClock && a.hSyncStart == b.hSyncStart
           && a.hSyncEnd == b.hSyncEnd && a.hTotal == b.hTotal && a.hSkew == b.hSkew && a.vSyncStart == b.vSyncStart
           && a.vSyncEnd == b.vSyncEnd && a.vTotal == b.vTotal && a.modeFlags == b.modeFlags;
}

// A CRTC with no outputs gives an empty range, so the answer is false.
bool Drives(const XRRCrtcInfo& crtc, RROutput output)
{
    return std::find(crtc.outputs, crtc.outputs + crtc.noutput, output) != crtc.outputs + crtc.noutput;
}

// The CRTC shows what we lit on `output` at (x, y) in mode `ours`: that
// mode itself, or one of the same timings where we put it.
bool ShowsOurs(const XRRScreenResources& resources, const XRRCrtcInfo& crtc, RROutput output, RRMode ours, int x,
               int y)
{
    if (crtc.mode == None || !Drives(crtc, output))
        return false;
    // Our own mode id is proof enough, so the position is not checked here. Equal timings alone
    // could be a mode the user chose, which is why the fallback below also wants the CRTC at our
    // corner.
    if (crtc.mode == ours)
        return true;
    const XRRModeInfo* shown = FindMode(resources, crtc.mode);
    const XRRModeInfo* lit = FindMode(resources, ours);
    return shown && lit && crtc.x == x && crtc.y == y && SameTimings(*shown, *lit);
}

// Used for messages: two names give "A, B", and an empty list reads "none" so that the sentence
// stays whole.
std::string Join(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

} // namespace

// Splits the variable at commas, keeping the order and dropping empty parts: "DP-2,,HDMI-1" gives
// DP-2 and HDMI-1. Spaces are not trimmed and so count as part of a name. An unset variable gives
// an empty list, which makes light() choose outputs itself.
std::vector<std::string> X11OutputsSetting()
{
    std::vector<std::string> names;
    const char* setting = std::getenv(kX11OutputsVariable);
    std::string_view rest = setting ? setting : "";
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (!name.empty())
            names.emplace_back(name);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return names;
}

// Takes no grab, so the answer describes the moment of the query. A failed query counts as not
// lit. The "Current" call reads the configuration the server already holds instead of probing the
// connectors again.
bool X11CrtcLit(X11Connection& x, RRCrtc crtc)
{
    Display* display = x.display();
    Resources resources{XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display))};
    CrtcInfo info{resources ? XRRGetCrtcInfo(display, resources.get(), crtc) : nullptr};
    return info && info->mode != None;
}

X11RandR::X11RandR(X11Connection& x)
    : x_(x), root_(DefaultRootWindow(x.display()))
{
    // A screen 1920 pixels and 508 mm wide gives about 0.2646 mm per pixel. This one factor, taken
    // from the width, later scales heights too.
    const int screen = DefaultScreen(x.display());
    // Keeps the screen's resolution in dots per inch as it grows; 96 when it reports no size.
    millimetresPerPixel_ = DisplayWidthMM(x.display(), screen) > 0
                               ? double(DisplayWidthMM(x.display(), screen)) / DisplayWidth(x.display(), screen)
                               : 25.4 / 96;
    // This size is the floor for shrinkScreen(), so it has to be read before any output is lit.
    // screenSize() uses x_ and root_, both set by now.
    std::tie(originalWidth_, originalHeight_) = screenSize();
}


// Picks a spare output and a free CRTC, places them beside what is already lit, and lets
// configure() do the rest under the same grab, so no client can take the CRTC in between. `lit`
// must come in empty, since a non-zero lit.crtc would end the search before it starts. On failure
// `error` is set and `lit` is empty.
bool X11RandR::light(const X11OutputChoice& choice, int framebuffer, int width, int height, X11LitOutput& lit,
                     std::string& error)
{
    Display* display = x_.display();
    ServerGrab grab(x_);
    Resources resources{XRRGetScreenResourcesCurrent(display, root_)};
    if (!resources) {
        error = "X display \"" + x_.name() + "\" answers no RandR resources";
        return false;
    }
    std::vector<std::string> names;  // of resources->outputs, in their order
    for (int i = 0; i < resources->noutput; ++i) {
        OutputInfo info{XRRGetOutputInfo(display, resources.get(), resources->outputs[i])};
        // An output that cannot be queried still gets an empty entry, because addNamed() uses a
        // name's index here as the index into resources->outputs.
        names.push_back(info ? std::string(info->name, info->nameLen) : std::string());
    }
    // Candidates in order: the setting's alone, else ours from before, then the disconnected ones.
    std::vector<RROutput> candidates;
    std::vector<std::string> unknown;  // named in the setting, not outputs of this server
    // Keeps the first position of an output that qualifies twice, such as one of ours that is also
    // disconnected, so it is tried once and early.
    auto add = [&](RROutput output) {
        if (std::find(candidates.begin(), candidates.end(), output) == candidates.end())
            candidates.push_back(output);
    };
    // With `setting` true, names the server lacks are collected for the error message. Outputs
    // remembered from before may simply be gone and are skipped silently.
    auto addNamed = [&](const std::vector<std::string>& wanted, bool setting) {
        for (const std::string& name : wanted) {
            const auto found = std::find(names.begin(), names.end(), name);
            if (found != names.end())
                add(resources->outputs[found - names.begin()]);
            else if (setting)
                unknown.push_back(name);
        }
    };
    // Named outputs replace the automatic choice altogether, with no fallback to others. Their
    // connection state is not looked at, so a connected output that is not lit can be used when
    // named.
    if (!choice.named.empty()) {
        addNamed(choice.named, true);
    } else {
        addNamed(choice.ours, false);
        for (int i = 0; i < resources->noutput; ++i) {
            OutputInfo info{XRRGetOutputInfo(display, resources.get(), resources->outputs[i])};
            if (info && info->connection == RR_Disconnected)
                add(resources->outputs[i]);
        }
    }

    // Filled before the lit check, so the error message also lists the outputs that were passed
    // over for being in use.
    std::vector<std::string> tried;
    for (RROutput output : candidates) {
        OutputInfo info{XRRGetOutputInfo(display, resources.get(), output)};
        if (!info)
            continue;
        const std::string name(info->name, info->nameLen);
        tried.push_back(name);
        if (info->crtc)
            continue;  // lit already: the user's, or another display's
        // Looks just at the CRTCs this output can be driven by, and takes the first with neither a
        // mode nor an output. The zeros stored in `lit` include its mode, which tells configure()
        // that there is no old mode to delete.
        for (int c = 0; c < info->ncrtc && !lit.crtc; ++c) {
            CrtcInfo crtc{XRRGetCrtcInfo(display, resources.get(), info->crtcs[c])};
            if (crtc && crtc->mode == None && crtc->noutput == 0)
                lit = {name, output, info->crtcs[c], 0, 0, 0, 0, 0, 0};
        }
        if (lit.crtc)
            break;
    }
    if (!lit.crtc) {
        // The two reasons can occur together: with one unknown name and one busy output in the
        // setting, the text holds both, separated by a semicolon.
        std::string why;
        if (!unknown.empty())
            why = std::string(kX11OutputsVariable) + " names " + Join(unknown) + ", which it does not have; its outputs are "
                  + Join(names);
        else if (tried.empty())
            why = "no output is disconnected; its outputs are " + Join(names);
        if (!tried.empty())
            why += (why.empty() ? "" : "; ") + ("tried: " + Join(tried) + "; each is lit or has no free CRTC");
        error = "no spare output on X display \"" + x_.name() + "\" (" + why + "): name spare ones in "
                + kX11OutputsVariable
                + "=NAME,NAME, leave a connector disconnected, or run Xorg with the dummy video driver";
        return false;
    }

    // Right of the rightmost lit CRTC, tops aligned.
    int right = 0, top = 0;
    // With lit CRTCs of 1920x1080 at (0, 0) and 2560x1440 at (1920, 0), the right edge is 1920 +
    // 2560 = 4480, so the new output goes to (4480, 0). With nothing lit it goes to (0, 0). Among
    // equal right edges the first CRTC sets the top.
    for (int c = 0; c < resources->ncrtc; ++c) {
        CrtcInfo crtc{XRRGetCrtcInfo(display, resources.get(), resources->crtcs[c])};
        if (crtc && crtc->mode != None && crtc->x + static_cast<int>(crtc->width) > right) {
            right = crtc->x + static_cast<int>(crtc->width);
            top = crtc->y;
        }
    }
    lit.x = right;
    lit.y = top;
    // RandR names monitors by atom; False creates the atom if it does not exist yet.
    lit.monitor = XInternAtom(display, MonitorName(framebuffer).c_str(), False);
    if (configure(lit, width, height, error))
        return true;
    // Clearing `lit` makes a later switchOff() or moveMonitor() with it return at once.
    lit = {};
    return false;
}

// Changes the size on the same output, CRTC and position. configure() writes to `lit` after the
// server has accepted the mode, so on failure its fields keep their former values.
bool X11RandR::relight(X11LitOutput& lit, int width, int height, std::string& error)
{
    ServerGrab grab(x_);
    return configure(lit, width, height, error);
}

// Under the grab: a new mode at the new size on lit's CRTC, the old mode
// (if any) deleted, the screen grown or shrunk to fit, the monitor named.
bool X11RandR::configure(X11LitOutput& lit, int width, int height, std::string& error)
{
    Display* display = x_.display();
    const std::optional<XRRModeInfo> timings = CvtMode(width, height);
    Resources resources{XRRGetScreenResourcesCurrent(display, root_)};
    if (!timings || !resources) {
        error = "no mode for " + std::to_string(width) + " x " + std::to_string(height) + " on X display \""
                + x_.name() + "\"";
        return false;
    }
    // Read before the CRTC changes, since lighting it may alter the answer. None means there was
    // no primary output, and then the server's choice is left alone at the end.
    const RROutput primary = XRRGetOutputPrimary(display, root_);
    std::string modeName = ModeName(lit.name, width, height);
    RRMode mode = 0;
    for (int i = 0; i < resources->nmode; ++i)
        if (std::string_view(resources->modes[i].name, resources->modes[i].nameLength) == modeName)
            mode = resources->modes[i].id;  // names are unique: a mode of ours left over is taken again
    // Collects the errors of earlier requests, so that `code` below speaks for creating and adding
    // the mode.
    x_.sync();
    if (!mode) {
        XRRModeInfo info = *timings;
        // The structure borrows the characters of modeName, which must outlive the XRRCreateMode
        // call.
        info.name = modeName.data();
        info.nameLength = static_cast<unsigned>(modeName.size());
        mode = XRRCreateMode(display, root_, &info);
    }
    // A CRTC accepts a mode for an output only if that output lists it, so this has to come before
    // XRRSetCrtcConfig.
    XRRAddOutputMode(display, lit.output, mode);
    int code = x_.sync();

    const auto [screenWidth, screenHeight] = screenSize();
    // The server refuses a CRTC that reaches outside the screen, so the screen grows first. The
    // maximum keeps it from shrinking here: a 1920x1080 screen with 1280x720 added at (1920, 0)
    // becomes 3200x1080.
    if (!code)
        setScreenSize(std::max(screenWidth, lit.x + width), std::max(screenHeight, lit.y + height));
    // Refusal can arrive as an X error, caught by sync(), or as a status in the reply. After an
    // earlier error the CRTC is left untouched and the status is set to failed.
    const Status status = code ? Status(RRSetConfigFailed)
                               : XRRSetCrtcConfig(display, resources.get(), lit.crtc, CurrentTime, lit.x, lit.y,
                                                  mode, RR_Rotate_0, &lit.output, 1);
    if (!code)
        code = x_.sync();
    if (code || status != RRSetConfigSuccess) {
        if (mode) {
            // The mode has to leave the output before it can be destroyed, as the server keeps
            // modes that are in use. shrinkScreen() then takes back the growth made above.
            XRRDeleteOutputMode(display, lit.output, mode);
            XRRDestroyMode(display, mode);
        }
        shrinkScreen();
        x_.sync();
        error = "X display \"" + x_.name() + "\" refused mode " + modeName + " on output " + lit.name + " ("
                + (code ? x_.errorText(code) : "status " + std::to_string(status))
                + "). A driver that takes no modes on a connector with nothing attached (NVIDIA's) needs a"
                  " dummy plug or a connector with a forced EDID (its ConnectedMonitor and CustomEDID options), or"
                  " another output named in "
                + kX11OutputsVariable;
        return false;
    }
    // The old mode can go only now that the CRTC shows the new one. Relighting at the same size
    // finds the same mode by name, and the comparison keeps it from being deleted while on show.
    if (lit.mode && lit.mode != mode) {
        XRRDeleteOutputMode(display, lit.output, lit.mode);
        XRRDestroyMode(display, lit.mode);
    }
    // Worked out before the old size is overwritten. Shrinking waits until here because the old
    // mode needed the room: going from 1920x1080 to 1280x1440 at (1920, 0) beside a 1920x1080
    // CRTC, the screen first grows from 3840x1080 to 3840x1440, then shrinks to 3200x1440.
    const bool smaller = lit.mode && (width < lit.width || height < lit.height);
    lit.mode = mode;
    lit.width = width;
    lit.height = height;
    if (smaller)
        shrinkScreen();

    // Needs the new size already stored in `lit`, as the monitor's rectangle is read from there.
    setMonitor(lit);
    // Lighting an output may make it the primary one when none was; the user's stays.
    if (primary && XRRGetOutputPrimary(display, root_) != primary)
        XRRSetOutputPrimary(display, root_, primary);
    x_.sync();
    return true;
}

// Publishes the monitor again from the position and size in `lit`; the CRTC itself is not touched.
// Does nothing once the connection is lost or when `lit` names no monitor.
void X11RandR::moveMonitor(const X11LitOutput& lit)
{
    if (x_.lost() || !lit.monitor)
        return;
    ServerGrab grab(x_);
    setMonitor(lit);
}

// Under the grab: the monitor named lit.monitor over lit's rectangle.
void X11RandR::setMonitor(const X11LitOutput& lit)
{
    Display* display = x_.display();
    // A monitor's output may be in no other monitor, not even the one of the same name it replaces.
    XRRDeleteMonitor(display, root_, lit.monitor);
    x_.sync();  // there is none yet at the first lighting
    // Allocated with room for one output, which is the one written to outputs[0] below.
    if (XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 1)) {
        monitor->name = lit.monitor;
        monitor->primary = False;
        monitor->automatic = False;
        monitor->x = lit.x;
        monitor->y = lit.y;
        monitor->width = lit.width;
        monitor->height = lit.height;
        // Adding 0.5 rounds to the nearest millimetre: at 96 dots per inch, 1080 pixels are 285.75
        // mm and become 286.
        monitor->mwidth = static_cast<int>(lit.width * millimetresPerPixel_ + 0.5);
        monitor->mheight = static_cast<int>(lit.height * millimetresPerPixel_ + 0.5);
        monitor->outputs[0] = lit.output;
        XRRSetMonitor(display, root_, monitor);
        XRRFreeMonitors(monitor);
    }
    x_.sync();
}

// Undoes light() in dependency order: the CRTC goes dark, the screen shrinks, then the monitor and
// the mode are deleted. With whateverItShows the CRTC is switched off even in a foreign mode,
// provided it still drives our output. `lit` is const, so the caller has to clear it.
void X11RandR::switchOff(const X11LitOutput& lit, bool whateverItShows)
{
    if (x_.lost() || !lit.crtc)
        return;
    Display* display = x_.display();
    ServerGrab grab(x_);
    if (Resources resources{XRRGetScreenResourcesCurrent(display, root_)}) {
        CrtcInfo crtc{XRRGetCrtcInfo(display, resources.get(), lit.crtc)};
        // Switched off by the user already, or lit by them with a mode of their own: theirs now.
        if (crtc
            && (ShowsOurs(*resources, *crtc, lit.output, lit.mode, lit.x, lit.y)
                || (whateverItShows && crtc->mode != None && Drives(*crtc, lit.output))))
            XRRSetCrtcConfig(display, resources.get(), lit.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    }
    // Follows the switching off, because shrinkScreen() reads the CRTCs afresh and would otherwise
    // still count ours.
    shrinkScreen();
    XRRDeleteMonitor(display, root_, lit.monitor);
    x_.sync();  // the user may have deleted it already
    if (lit.mode) {
        // Runs after the CRTC is off, since a mode on show cannot be taken from its output.
        XRRDeleteOutputMode(display, lit.output, lit.mode);
        XRRDestroyMode(display, lit.mode);
    }
    x_.sync();
}

// Clears what an earlier run left on the server, recognised by the name prefix alone. It would
// remove this run's monitors and modes just the same, so it belongs before the first light().
// Names of outputs that held such modes are added to `outputs`; the text returned sums up the work
// and is empty when there was none.
std::string X11RandR::removeStale(std::set<std::string>& outputs)
{
    Display* display = x_.display();
    ServerGrab grab(x_);
    int monitorsRemoved = 0, crtcsOff = 0, modesRemoved = 0;
    // Where that run put its monitors: on which output, at which corner.
    struct Placed {
        RROutput output;
        int x, y;
    };
    std::vector<Placed> placed;
    int count = 0;
    // False asks for inactive monitors as well as active ones.
    if (std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors{XRRGetMonitors(display, root_, False, &count)}) {
        for (int i = 0; i < count; ++i) {
            const XRRMonitorInfo& monitor = monitors.get()[i];
            char* name = XGetAtomName(display, monitor.name);
            if (name && HasPrefix(name, static_cast<int>(std::string_view(name).size()))) {
                // Noted before the monitor is deleted, because ours() needs the corner to
                // recognise a CRTC that shows an equal mode under another id.
                for (int o = 0; o < monitor.noutput; ++o)
                    placed.push_back({monitor.outputs[o], monitor.x, monitor.y});
                XRRDeleteMonitor(display, root_, monitor.name);
                ++monitorsRemoved;
            }
            XFree(name);
        }
    }
    Resources resources{XRRGetScreenResourcesCurrent(display, root_)};
    if (!resources)
        return {};
    std::set<RRMode> stale;
    for (int i = 0; i < resources->nmode; ++i)
        if (HasPrefix(resources->modes[i].name, static_cast<int>(resources->modes[i].nameLength)))
            stale.insert(resources->modes[i].id);
    // Ours: a mode of ours itself, or one of its timings on its output where its monitor is.
    auto ours = [&](const XRRCrtcInfo& crtc) {
        if (stale.count(crtc.mode))
            return true;
        // Covers a CRTC the server reports with a mode of its own. The leftover mode is still on
        // the output's list, so its timings can be compared with what is shown at the monitor's
        // corner.
        for (const Placed& monitor : placed) {
            OutputInfo info{XRRGetOutputInfo(display, resources.get(), monitor.output)};
            for (int m = 0; info && m < info->nmode; ++m)
                if (stale.count(info->modes[m])
                    && ShowsOurs(*resources, crtc, monitor.output, info->modes[m], monitor.x, monitor.y))
                    return true;
        }
        return false;
    };
    // CRTCs come first: ours() relies on the leftover modes still being attached to their outputs,
    // and the server would not give up a mode on show.
    for (int c = 0; c < resources->ncrtc; ++c) {
        CrtcInfo crtc{XRRGetCrtcInfo(display, resources.get(), resources->crtcs[c])};
        if (crtc && crtc->mode != None && ours(*crtc)) {
            XRRSetCrtcConfig(display, resources.get(), resources->crtcs[c], CurrentTime, 0, 0, None, RR_Rotate_0,
                             nullptr, 0);
            ++crtcsOff;
        }
    }
    for (int i = 0; i < resources->noutput; ++i) {
        OutputInfo info{XRRGetOutputInfo(display, resources.get(), resources->outputs[i])};
        for (int m = 0; info && m < info->nmode; ++m)
            if (stale.count(info->modes[m])) {
                XRRDeleteOutputMode(display, resources->outputs[i], info->modes[m]);
                outputs.insert(std::string(info->name, info->nameLen));
            }
    }
    // Each mode is destroyed after the loop above has taken it off the outputs, since one mode may
    // be listed by several.
    for (RRMode mode : stale) {
        XRRDestroyMode(display, mode);
        ++modesRemoved;
    }
    if (crtcsOff) {
        // What the screen was before that run grew it is unknown: what the lit CRTCs need.
        originalWidth_ = originalHeight_ = 0;
        // With the floor at zero, a 3840x1080 screen whose one remaining CRTC is 1920x1080 at (0,
        // 0) shrinks to 1920x1080, which then becomes the new floor. If nothing is lit the needed
        // size is zero, and shrinkScreen() leaves the screen as it is.
        shrinkScreen();
        std::tie(originalWidth_, originalHeight_) = screenSize();
    }
    x_.sync();
    if (!monitorsRemoved && !crtcsOff && !modesRemoved)
        return {};
    std::set<std::string> names = outputs;
    return std::to_string(crtcsOff) + " output(s) switched off (" + Join({names.begin(), names.end()}) + "), "
           + std::to_string(modesRemoved) + " mode(s) and " + std::to_string(monitorsRemoved)
           + " monitor(s) deleted";
}

// Asks the server for the root window's geometry, a round trip. If the request fails, the zeros
// set beforehand are returned.
std::pair<int, int> X11RandR::screenSize()
{
    // The connection's own idea of the size is from when it opened.
    Window root;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(x_.display(), root_, &root, &x, &y, &width, &height, &border, &depth);
    return {static_cast<int>(width), static_cast<int>(height)};
}

// Back to what the lit CRTCs need, never below the size the screen had when we came.
void X11RandR::shrinkScreen()
{
    Display* display = x_.display();
    Resources resources{XRRGetScreenResourcesCurrent(display, root_)};
    if (!resources)
        return;
    int width = originalWidth_, height = originalHeight_;
    for (int c = 0; c < resources->ncrtc; ++c) {
        CrtcInfo crtc{XRRGetCrtcInfo(display, resources.get(), resources->crtcs[c])};
        if (crtc && crtc->mode != None) {
            width = std::max(width, crtc->x + static_cast<int>(crtc->width));
            height = std::max(height, crtc->y + static_cast<int>(crtc->height));
        }
    }
    const auto [screenWidth, screenHeight] = screenSize();
    // Acts only when at least one side gets smaller and neither grows. A needed size of zero,
    // meaning no floor and no lit CRTC, is not passed on.
    if (width > 0 && height > 0 && width <= screenWidth && height <= screenHeight
        && (width < screenWidth || height < screenHeight))
        setScreenSize(width, height);
}

// An unchanged size sends no request. The size in millimetres is scaled along with the pixels, so
// the resolution clients work out from it stays the same.
void X11RandR::setScreenSize(int width, int height)
{
    const auto [screenWidth, screenHeight] = screenSize();
    if (width == screenWidth && height == screenHeight)
        return;
    XRRSetScreenSize(x_.display(), root_, width, height, static_cast<int>(width * millimetresPerPixel_ + 0.5),
                     static_cast<int>(height * millimetresPerPixel_ + 0.5));
}
