// What a displayed frame costs at 1920 x 1080, as a share of one 60 Hz frame
// period (16.67 ms): each scene drawn through the display system into a
// connected framebuffer of the driver (the display thread's busy time and the
// whole process's CPU time per frame), against the same scene drawn straight
// into a buffer (Raw/...), so the difference is the display system's own
// cost; both are paced at 60 Hz. The X11 mirror runs against an Xvfb of our own, idle and with a
// client repainting a window every frame.
//
//   build/bin/bench_display [--benchmark_filter=...]
#include "DisplaySystem.h"
#include "SceneSource.h"
#include "SkervalinFrameBufferDriver.h"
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
Display* g_client = nullptr;
Window g_window = 0;

// A client that repaints a 600 x 400 window at about 60 Hz while it lives.
class Repainter {
public:
    Repainter()
        : thread_([this] {
              GC gc = DefaultGC(g_client, DefaultScreen(g_client));
              for (uint64_t n = 0; !stop_; ++n) {
                  XSetForeground(g_client, gc, n % 2 ? 0x404040 : 0x808080);
                  XFillRectangle(g_client, g_window, gc, 0, 0, 600, 400);
                  XSync(g_client, False);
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

void Displayed(benchmark::State& state, const std::string& setting, bool repaint)
{
    std::string error;
    std::unique_ptr<DisplaySystem> system =
        DisplaySystem::Create({.scene = setting, .log = [](const std::string&) {}}, error);
    if (!system) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::unique_ptr<Repainter> repainter = repaint ? std::make_unique<Repainter>() : nullptr;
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

void Raw(benchmark::State& state, const std::string& setting, bool repaint)
{
    SceneSource::Opened opened = SceneSource::Create(setting);
    if (!opened.source) {
        state.SkipWithError(opened.error.c_str());
        return;
    }
    std::unique_ptr<Repainter> repainter = repaint ? std::make_unique<Repainter>() : nullptr;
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
    if (server && (g_client = XOpenDisplay(server->display().c_str()))) {
        g_window = XCreateSimpleWindow(g_client, DefaultRootWindow(g_client), 200, 150, 600, 400, 1, 0, 0x2255AA);
        XMapWindow(g_client, g_window);
        XSync(g_client, False);
        mirror += server->display();
    } else {
        std::fprintf(stderr, "no Xvfb for the mirror: %s\n", error.c_str());
        mirror += "unavailable";
    }

    struct Scene {
        std::string name, setting;
        bool repaint;
    };
    const Scene scenes[] = {
        {"synthetic", "synthetic", false},
        {"synthetic:static", "synthetic:static", false},
        {"synthetic:region", "synthetic:region", false},
        {"synthetic:motion", "synthetic:motion", false},
        {"x11:idle", mirror, false},
        {"x11:repainted", mirror, true},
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

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_client)
        XCloseDisplay(g_client);
    return 0;
}
