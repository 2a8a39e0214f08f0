// SPDX-License-Identifier: GPL-3.0-or-later
// What a displayed frame costs at 1920 x 1080, as a share of one 60 Hz frame
// period (16.67 ms): each scene drawn through the display system into a
// connected framebuffer of the driver (the display thread's busy time and the
// whole process's CPU time per frame), against the same scene drawn straight
// into a buffer (Raw/...), so the difference is the display system's own
// cost; both are paced at 60 Hz. The X11 mirror runs against an Xvfb of our own, idle and with a
// client repainting a window every frame. The desktop extension (x11-extend)
// runs against an Xorg with the dummy driver of our own: a monitor of 1920 x
// 1080 lit beside the user's, still and with a window over all of it
// repainted every frame; its raw capture is set against a plain memcpy of
// the same bytes (Raw/memcpy).
//
//   build/bin/bench_display [--benchmark_filter=...]
#include "DisplaySystem.h"
#include "SceneSource.h"
#include "SkervalinFrameBufferDriver.h"
#include "XorgDummyServer.h"
#include "XvfbServer.h"

#include <IOKit/IOKernelGate.h>
#include <IOKit/IOLib.h>
#include <IOKit/IORegistry.h>
#include <IOKit/IOUserClient.h>
#include <libkern/c++/OSUnserialize.h>

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStride = kWidth * 4 + 32;
constexpr double kFramePeriod = 1.0 / 60;
constexpr uint64_t kFramesPerIteration = 30;

double ProcessSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double Share(double seconds, double frames)
{
    return frames > 0 ? 100 * seconds / frames / kFramePeriod : 0;
}

// The driver as platformd loads it, with one 1920 x 1080 mode, and the
// host's connection that connects framebuffer 0.
class Driver {
public:
    bool load(std::string& error)
    {
        std::ifstream file(SKERVALIN_SOURCE_DIR "/driver/Info.plist");
        std::stringstream text;
        text << file.rdbuf();
        const std::string xml = text.str();
        OSObject* root = OSUnserializeXML(xml.data(), xml.size());
        auto* bundle = OSDynamicCast(OSDictionary, root);
        auto* personalities = bundle ? OSDynamicCast(OSDictionary, bundle->getObject("IOKitPersonalities")) : nullptr;
        auto* personality = personalities ? OSDynamicCast(OSDictionary, personalities->getObject("SkervalinDriver")) : nullptr;
        IOKernelGate::Hold gate;
        service_ = personality ? IORegistry::startPersonality(personality) : nullptr;
        if (root)
            root->release();
        if (!service_ || service_->newUserClient(nullptr, nullptr, kSkervalinConnectionType, nullptr, &client_) != kIOReturnSuccess) {
            error = "cannot load the driver from its Info.plist";
            return false;
        }
        call(kSelectorCall, {ClearModes});
        call(kSelectorCall, {AddMode, kWidth, kHeight});
        return true;
    }

    ~Driver()
    {
        IOKernelGate::Hold gate;
        if (client_) {
            client_->clientClose();
            client_->release();
        }
        if (service_)
            service_->terminate();
    }

    IOReturn call(uint32_t selector, std::vector<uint64_t> scalars)
    {
        if (selector == kSelectorCall)
            scalars.resize(sizeof(DriverCommand) / sizeof(uint64_t));
        IOExternalMethodArguments args = {};
        args.selector = selector;
        args.scalarInput = scalars.data();
        args.scalarInputCount = static_cast<uint32_t>(scalars.size());
        IOKernelGate::Hold gate;
        return client_->externalMethod(selector, &args);
    }

private:
    IOService* service_ = nullptr;
    IOUserClient* client_ = nullptr;
};

Driver* g_driver = nullptr;

// A window an X client of ours repaints.
struct Painted {
    Display* client = nullptr;
    Window window = 0;
    int width = 0;
    int height = 0;
};

// Repaints the window at about 60 Hz while it lives.
class Repainter {
public:
    explicit Repainter(const Painted& painted)
        : thread_([this, painted] {
              GC gc = DefaultGC(painted.client, DefaultScreen(painted.client));
              for (uint64_t n = 0; !stop_; ++n) {
                  XSetForeground(painted.client, gc, n % 2 ? 0x404040 : 0x808080);
                  XFillRectangle(painted.client, painted.window, gc, 0, 0, painted.width, painted.height);
                  XSync(painted.client, False);
                  std::this_thread::sleep_for(std::chrono::microseconds(16667));
              }
          })
    {
    }
    ~Repainter()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void Displayed(benchmark::State& state, const std::string& setting, const Painted* repaint)
{
    std::string error;
    std::unique_ptr<DisplaySystem> system =
        DisplaySystem::Create({.scene = setting, .log = [](const std::string&) {}}, error);
    if (!system) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::unique_ptr<Repainter> repainter = repaint ? std::make_unique<Repainter>(*repaint) : nullptr;
    g_driver->call(kSelectorCall, {SelectFramebuffer, 0});
    g_driver->call(kSelectorStartFramebuffer, {1});
    const VirtualDisplay* display = system->display(0);
    // Past the first frames, which build the scene's prepared pictures.
    while (display->framesDrawn() < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const uint64_t frames0 = display->framesDrawn();
    const auto busy0 = display->busyTime();
    const double cpu0 = ProcessSeconds();
    for (auto _ : state) {
        const uint64_t until = display->framesDrawn() + kFramesPerIteration;
        const auto busyBefore = display->busyTime();
        // Sleeping through most of it keeps our own polling out of the CPU time.
        std::this_thread::sleep_for(std::chrono::duration<double>(kFramePeriod * (kFramesPerIteration - 2)));
        while (display->framesDrawn() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.SetIterationTime(Seconds(display->busyTime() - busyBefore) / kFramesPerIteration);
    }
    const double frames = static_cast<double>(display->framesDrawn() - frames0);
    state.counters["busy_pct_of_60Hz_frame"] = Share(Seconds(display->busyTime() - busy0), frames);
    state.counters["cpu_pct_of_60Hz_frame"] = Share(ProcessSeconds() - cpu0, frames);
    g_driver->call(kSelectorStopFramebuffer, {});
}

void Raw(benchmark::State& state, const std::string& setting, const Painted* repaint)
{
    SceneSource::Opened opened = SceneSource::Create(setting);
    if (!opened.source) {
        state.SkipWithError(opened.error.c_str());
        return;
    }
    std::unique_ptr<Repainter> repainter = repaint ? std::make_unique<Repainter>(*repaint) : nullptr;
    std::vector<uint8_t> frame(static_cast<size_t>(kStride) * kHeight);
    uint64_t n = 0;
    opened.source->draw(frame.data(), kWidth, kHeight, kStride, n++);
    double total = 0;
    const double cpu0 = ProcessSeconds();
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Paced at 60 Hz like the display system: a thread that sleeps
        // between frames finds colder caches and clocks than one that loops.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kFramePeriod));
        std::this_thread::sleep_until(next);
        const auto start = std::chrono::steady_clock::now();
        if (opened.source->draw(frame.data(), kWidth, kHeight, kStride, n++) == SceneDraw::Failed) {
            state.SkipWithError(opened.source->error().c_str());
            break;
        }
        const double seconds = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["busy_pct_of_60Hz_frame"] = Share(total, frames);
    // The repainting client's thread is ours too.
    if (!repaint)
        state.counters["cpu_pct_of_60Hz_frame"] = Share(ProcessSeconds() - cpu0, frames);
}

// The reference for a capture: the same bytes copied from memory, paced the same.
void Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> from(static_cast<size_t>(kStride) * kHeight, 0x40);
    std::vector<uint8_t> to(from.size());
    double total = 0;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kFramePeriod));
        std::this_thread::sleep_until(next);
        const auto start = std::chrono::steady_clock::now();
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(to.data() + static_cast<size_t>(y) * kStride, from.data() + static_cast<size_t>(y) * kStride,
                        kWidth * 4);
        benchmark::DoNotOptimize(to.data());
        const double seconds = Seconds(std::chrono::steady_clock::now() - start);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["busy_pct_of_60Hz_frame"] = Share(total, static_cast<double>(state.iterations()));
}

// A window over the whole of the monitor the display system lights right of
// the desktop's 1920 x 1080 user monitor.
Painted MonitorWindow(Display* client)
{
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x2255AA;
    const Window window = XCreateWindow(client, DefaultRootWindow(client), 1920, 0, kWidth, kHeight, 0,
                                        CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel, &attributes);
    XMapWindow(client, window);
    XSync(client, False);
    return {client, window, kWidth, kHeight};
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    IOLogSetSink([](const char*, void*) {}, nullptr);

    std::string error;
    Driver driver;
    if (!driver.load(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    g_driver = &driver;

    std::unique_ptr<XvfbServer> server = XvfbServer::Start(kWidth, kHeight, 24, error);
    std::string mirror = "x11:";
    Painted mirrored;
    if (server && (mirrored.client = XOpenDisplay(server->display().c_str()))) {
        mirrored = {mirrored.client,
                    XCreateSimpleWindow(mirrored.client, DefaultRootWindow(mirrored.client), 200, 150, 600, 400, 1, 0,
                                        0x2255AA),
                    600, 400};
        XMapWindow(mirrored.client, mirrored.window);
        XSync(mirrored.client, False);
        mirror += server->display();
    } else {
        std::fprintf(stderr, "no Xvfb for the mirror: %s\n", error.c_str());
        mirror += "unavailable";
    }

    std::unique_ptr<XorgDummyServer> desktop = XorgDummyServer::Start(error);
    std::string extend = "x11-extend:";
    Painted monitor;
    if (desktop && (monitor.client = XOpenDisplay(desktop->display().c_str()))) {
        monitor = MonitorWindow(monitor.client);
        extend += desktop->display();
    } else {
        std::fprintf(stderr, "no Xorg for the desktop: %s\n", error.c_str());
        extend += "unavailable";
    }

    struct Scene {
        std::string name, setting;
        const Painted* repaint;
    };
    const Scene scenes[] = {
        {"synthetic", "synthetic", nullptr},
        {"synthetic:static", "synthetic:static", nullptr},
        {"synthetic:region", "synthetic:region", nullptr},
        {"synthetic:motion", "synthetic:motion", nullptr},
        {"x11:idle", mirror, nullptr},
        {"x11:repainted", mirror, &mirrored},
        {"x11-extend:still", extend, nullptr},
        {"x11-extend:motion", extend, &monitor},
    };
    for (const Scene& scene : scenes) {
        benchmark::RegisterBenchmark(("Displayed/" + scene.name).c_str(),
                                     [scene](benchmark::State& s) { Displayed(s, scene.setting, scene.repaint); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(10);
        benchmark::RegisterBenchmark(("Raw/" + scene.name).c_str(),
                                     [scene](benchmark::State& s) { Raw(s, scene.setting, scene.repaint); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(120);
    }

    benchmark::RegisterBenchmark("Raw/memcpy", Memcpy)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(120);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (Display* client : {mirrored.client, monitor.client})
        if (client)
            XCloseDisplay(client);
    return 0;
}
