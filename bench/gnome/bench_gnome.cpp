// SPDX-License-Identifier: GPL-3.0-or-later
// A monitor of the user's desktop at 1920 x 1080, GNOME on Wayland beside X11
// in the same run, each through its desktop backend (Desktop.h):
//
//   Motion/...        a window over the whole monitor changing every frame;
//                     captured at 60 Hz for 5 s: frames that came with new
//                     pixels a second, and the CPU of this process (the
//                     capture), of the compositor or X server, and of the
//                     client drawing, each in % of one core
//   InputToFrame/...  a button press delivered into the monitor until the
//                     window's answer (a colour change) is captured; the
//                     iteration time is that latency (median and largest as
//                     counters; 2 s means no answer)
//
// GNOME runs on a headless mutter of our own, which renders in software
// here (no GPU); X11 on an Xorg with the dummy driver of our own.
//
//   build/bin/bench_gnome [--benchmark_filter=...]
#include "Desktop.h"
#include "GnomeSession.h"
#include "GtkProbe.h"
#include "XorgDummyServer.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kPeriod = std::chrono::microseconds(16667);
constexpr auto kMotionTime = 5s;

double ProcessSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// User and system time of another process, in seconds.
double ChildSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Picture {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(static_cast<size_t>(kWidth) * kHeight);
    SceneTarget target() { return {reinterpret_cast<uint8_t*>(pixels.data()), kWidth, kHeight, kWidth * 4}; }
    uint32_t centre() const { return pixels[static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2] & 0xffffff; }
};

// One desktop under test: its monitor, and the processes whose CPU counts.
struct Subject {
    std::shared_ptr<Desktop> desktop;
    std::unique_ptr<DesktopOutput> output;
    pid_t compositor = 0;
    std::function<pid_t()> client;  // the drawing client's process; 0 when it is a thread of ours
};

void Motion(benchmark::State& state, Subject& subject)
{
    if (!subject.output) {
        state.SkipWithError("no monitor");
        return;
    }
    Picture picture;
    std::string error;
    for (auto _ : state) {
        const pid_t client = subject.client ? subject.client() : 0;
        const double cpu0 = ProcessSeconds(), compositor0 = ChildSeconds(subject.compositor);
        const double client0 = client ? ChildSeconds(client) : 0;
        int changed = 0;
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (std::chrono::steady_clock::now() - start < kMotionTime) {
            next += kPeriod;
            std::this_thread::sleep_until(next);
            if (subject.output->capture(picture.target(), false, error) == SceneDraw::Changed)
                ++changed;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["frames_per_s"] = changed / seconds;
        state.counters["capture_cpu_pct"] = 100 * (ProcessSeconds() - cpu0) / seconds;
        state.counters["compositor_cpu_pct"] = 100 * (ChildSeconds(subject.compositor) - compositor0) / seconds;
        if (client)
            state.counters["client_cpu_pct"] = 100 * (ChildSeconds(client) - client0) / seconds;
    }
}

PostedEvent Button(CGEventType type)
{
    PostedEvent event;
    event.type = type;
    return event;
}

void InputToFrame(benchmark::State& state, Subject& subject)
{
    if (!subject.output) {
        state.SkipWithError("no monitor");
        return;
    }
    Picture picture;
    std::string error;
    subject.output->capture(picture.target(), true, error);
    const DesktopPoint point{0, {kWidth / 2.0, kHeight / 2.0}};
    // The first event after the compositor makes its virtual pointer can be lost.
    subject.desktop->deliver(Button(kCGEventMouseMoved), point);
    std::this_thread::sleep_for(200ms);
    std::vector<double> latencies;
    for (auto _ : state) {
        // Settle: the picture stops changing.
        for (int quiet = 0; quiet < 5;) {
            std::this_thread::sleep_for(kPeriod);
            quiet = subject.output->capture(picture.target(), false, error) == SceneDraw::Changed ? 0 : quiet + 1;
        }
        const uint32_t before = picture.centre();
        const auto start = std::chrono::steady_clock::now();
        subject.desktop->deliver(Button(kCGEventLeftMouseDown), point);
        subject.desktop->deliver(Button(kCGEventLeftMouseUp), point);
        while (std::chrono::steady_clock::now() - start < 2s) {
            subject.output->capture(picture.target(), false, error);
            if (picture.centre() != before)
                break;
            std::this_thread::sleep_for(500us);
        }
        latencies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.SetIterationTime(latencies.back());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_ms"] = 1000 * latencies[latencies.size() / 2];
        state.counters["max_ms"] = 1000 * latencies.back();
    }
}

// An X window over the whole monitor that repaints every frame, or answers
// each button press with the other colour.
class XClient {
public:
    XClient(const std::string& display, bool animate) : display_(XOpenDisplay(display.c_str()))
    {
        if (!display_)
            return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0x2080c0;
        attributes.event_mask = ButtonPressMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 1920, 0, kWidth, kHeight, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                                &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        thread_ = std::thread([this, animate] { run(animate); });
    }
    ~XClient()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (display_)
            XCloseDisplay(display_);
    }

private:
    void run(bool animate)
    {
        GC gc = DefaultGC(display_, DefaultScreen(display_));
        for (uint64_t n = 0; !stop_;) {
            bool paint = animate;
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                paint = paint || event.type == ButtonPress;
            }
            if (paint) {
                XSetForeground(display_, gc, ++n % 2 ? 0x000000 : 0x2080c0);
                XFillRectangle(display_, window_, gc, 0, 0, kWidth, kHeight);
                XSync(display_, False);
            }
            std::this_thread::sleep_for(animate ? std::chrono::microseconds(kPeriod) : std::chrono::microseconds(500));
        }
    }

    Display* display_;
    Window window_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const DisplayLog quiet = [](const std::string&) {};
    std::string error;

    Subject gnome;
    std::unique_ptr<GnomeSession> session = GnomeSession::Start(error);
    std::unique_ptr<GtkProbe> probe;
    const auto startProbe = [&](const char* mode) {
        probe.reset();
        probe = std::make_unique<GtkProbe>(*session, 1920, "2080c0", mode);
        probe->waitFor("ready 1920 1080", 10s);
        // Past its first frames.
        std::this_thread::sleep_for(500ms);
    };
    if (session && (gnome.desktop = OpenGnomeDesktop(quiet, error)))
        gnome.output = gnome.desktop->light(0, kWidth, kHeight, error);
    if (!gnome.output)
        std::fprintf(stderr, "no GNOME monitor: %s\n", error.c_str());
    else
        gnome.compositor = session->pid("mutter");

    Subject x11;
    std::unique_ptr<XorgDummyServer> xorg = XorgDummyServer::Start(error);
    std::unique_ptr<XClient> xclient;
    if (xorg && (x11.desktop = OpenX11Desktop(xorg->display(), quiet, error)))
        x11.output = x11.desktop->light(0, kWidth, kHeight, error);
    if (!x11.output)
        std::fprintf(stderr, "no X11 monitor: %s\n", error.c_str());
    else
        x11.compositor = xorg->pid();

    benchmark::RegisterBenchmark("Motion/gnome-extend", [&](benchmark::State& s) {
        gnome.client = [&] { return probe ? probe->pid() : 0; };
        if (gnome.output)
            startProbe("animate");
        Motion(s, gnome);
    })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("Motion/x11-extend", [&](benchmark::State& s) {
        if (x11.output)
            xclient = std::make_unique<XClient>(xorg->display(), true);
        Motion(s, x11);
        xclient.reset();
    })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("InputToFrame/gnome-extend", [&](benchmark::State& s) {
        if (gnome.output)
            startProbe("press-toggles");
        InputToFrame(s, gnome);
    })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
    benchmark::RegisterBenchmark("InputToFrame/x11-extend", [&](benchmark::State& s) {
        if (x11.output)
            xclient = std::make_unique<XClient>(xorg->display(), false);
        InputToFrame(s, x11);
        xclient.reset();
    })->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    probe.reset();
    gnome.output.reset();
    x11.output.reset();
    return 0;
}
