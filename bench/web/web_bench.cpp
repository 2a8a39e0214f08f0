// SPDX-License-Identifier: GPL-3.0-or-later
// Browser viewers against native ones, in one run.
//
// Encoding: the H.264 encode of one 1920 x 1080 frame of the moving scene
// against the striped MPEG-4 encode of the same frames, with the bytes each
// makes a frame and a second at 60 frames a second.
//
// Glass to glass at 1080p60: the host's window in this process with
// platformd drawing synthetic:motion, a native skervalin-viewer and a real
// headless Chromium on the viewer page at once. A frame's draw time comes
// off the framebuffer (its stamp); the browser's paint time is the one the
// page reports for that frame over its socket (its wall clock, the same
// machine's); the native viewer's is arrival plus decoding from its frame
// log. Median and 99th percentile of each, frames a second and bytes a
// second each, over one measuring window; before the browser joins, the
// native viewer alone over another, as the reference.
#include "E2eSystem.h"
#include "FrameStamp.h"
#include "H264Encoder.h"
#include "HeadlessChromium.h"
#include "MainWindow.h"
#include "NetController.h"
#include "StampWatcher.h"
#include "UIMainDialog.h"
#include "VideoCoder.h"
#include "WebViewerServer.h"
#include "WebViewerSession.h"
#include "qt_test_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <clocale>
#include <unordered_map>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStride = kWidth * 4 + 32;
constexpr int kRow = 4;  // 1920 x 1080 in the host's table
constexpr int kDistinctFrames = 8;
constexpr double kWarmUpSeconds = 3;
constexpr double kMeasureSeconds = 10;

const std::vector<std::vector<uint8_t>>& MovingFrames()
{
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> drawn;
        for (int i = 0; i < kDistinctFrames; ++i) drawn.push_back(ReferenceFrame("synthetic:motion", kWidth, kHeight, i));
        return drawn;
    }();
    return frames;
}

void BM_Encode_H264(benchmark::State& state)
{
    H264Encoder encoder;
    H264Encoder::Unit unit;
    const auto& frames = MovingFrames();
    encoder.encode(frames[0].data(), kStride, kWidth, kHeight, true, unit);
    int64_t i = 1;
    double bytes = 0;
    for (auto _ : state) {
        encoder.encode(frames[size_t(i++ % kDistinctFrames)].data(), kStride, kWidth, kHeight, false, unit);
        bytes += double(unit.bytes.size());
    }
    state.counters["bytes_per_frame"] = bytes / double(state.iterations());
    state.counters["bytes_per_s_at_60"] = bytes / double(state.iterations()) * 60;
}
BENCHMARK(BM_Encode_H264)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Encode_Stripes(benchmark::State& state)
{
    mtEncoder encoder;
    Array<Array<unsigned char>> out;
    int key = 0;
    const auto& frames = MovingFrames();
    auto* first = const_cast<uint8_t*>(frames[0].data());
    encoder.Enc(first, kStride, kWidth, kHeight, out, key);
    int64_t i = 1;
    double bytes = 0;
    for (auto _ : state) {
        auto* frame = const_cast<uint8_t*>(frames[size_t(i++ % kDistinctFrames)].data());
        encoder.Enc(frame, kStride, kWidth, kHeight, out, key);
        bytes += double(out.data[0].length + out.data[1].length);
    }
    state.counters["bytes_per_frame"] = bytes / double(state.iterations());
    state.counters["bytes_per_s_at_60"] = bytes / double(state.iterations()) * 60;
}
BENCHMARK(BM_Encode_Stripes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Between the frame loop and the page's server: notes which frame number
// each sequence number the browsers get carries.
class StampedFrames final : public BrowserFrames {
public:
    explicit StampedFrames(WebViewerServer& server) : server_(server) {}

    void frame(const uint8_t* pixels, int width, int height, int stride, const CursorPicture& pointer) override
    {
        const uint32_t sequence = server_.nextSequence();
        last_ = FrameStampRead(pixels, stride, std::min(width, kFrameStampWidth), std::min(height, kFrameStampHeight));
        server_.frame(pixels, width, height, stride, pointer);
        note(sequence);
    }
    void stillFrame(const uint8_t* pixels, int width, int height, int stride, const CursorPicture& pointer) override
    {
        const uint32_t sequence = server_.nextSequence();
        server_.stillFrame(pixels, width, height, stride, pointer);
        note(sequence);
    }
    bool wantsStillFrame() const override { return server_.wantsStillFrame(); }
    bool watched() const override { return server_.watched(); }
    std::optional<uint32_t> stampOf(uint32_t sequence) const
    {
        auto it = stamps_.find(sequence);
        return it == stamps_.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    }

private:
    void note(uint32_t sequence)
    {
        if (server_.nextSequence() != sequence && last_) stamps_[sequence] = *last_;
    }

    WebViewerServer& server_;
    std::optional<uint32_t> last_;
    std::unordered_map<uint32_t, uint32_t> stamps_;
};

void BM_GlassToGlass_BrowserBesideNative(benchmark::State& state)
{
    if (!HeadlessChromium::installed()) return state.SkipWithError("no chromium");
    TestSystem system;
    system.startPlatformd("synthetic:motion");
    qputenv("SKERVALIN_PLATFORM_SOCKET", QByteArray::fromStdString(system.platformd->socketPath()));
    {
        QSettings defaults(kUserDefaultsOrganization, kUserDefaultsApplication);
        defaults.clear();
        defaults.setValue(kResolutionIndexKey, QString::number(kRow));
        defaults.setValue(WebViewerServer::kAddressKey, "127.0.0.1");
        defaults.setValue(WebViewerServer::kPortKey, "0");
    }
    ViewerProgram& native =
        system.addViewer(ViewerProgram::Named(UniqueName("bench-native")).unpublishedAt("127.0.0.19", 56182));
    auto window = std::make_unique<MainWindow>();
    window->awake();
    window->show();
    StampedFrames stamped(*window->web);
    window->controller->browserFrames = &stamped;
    window->net->connectToIP("127.0.0.19");

    StampWatcher watcher;
    std::string error;
    if (!watcher.start(kWidth, kHeight, error)) return state.SkipWithError(error.c_str());
    if (!native.waitForDecodedFrames(10, 20000)) return state.SkipWithError("the native viewer got no frames");

    // The reference: the native viewer alone, in the same run.
    RunEventsFor(int(kWarmUpSeconds * 1000));
    const double aloneFrom = MonotonicSeconds();
    RunEventsFor(int(kMeasureSeconds * 1000));
    const double aloneTo = MonotonicSeconds();
    std::vector<double> aloneLatencies;
    const size_t aloneDecoded = AddViewerLatencies(native.frames(), watcher, aloneFrom, aloneTo, aloneLatencies);

    const QString pin = QString::fromLatin1(window->web->certificate()->publicKeyPin());
    HeadlessChromium browser(system.directory.path(), "bench",
                             {"--ignore-certificate-errors-spki-list=" + pin, "--window-size=1920,1080"});
    if (!browser.ready() || !browser.navigate(window->web->pairingUrls().first())
        || !browser.waitFor("window.skervalinViewer && skervalinViewer.painted >= 10", 30000))
        return state.SkipWithError(("the browser painted nothing: " + browser.error()).c_str());

    for (auto _ : state) {
        RunEventsFor(int(kWarmUpSeconds * 1000));
        const uint64_t sentBefore = window->web->bytesSent();
        const double from = MonotonicSeconds();
        RunEventsFor(int(kMeasureSeconds * 1000));
        const double to = MonotonicSeconds();
        const uint64_t sent = window->web->bytesSent() - sentBefore;
        state.SetIterationTime(to - from);

        // The page's paint times are on the wall clock; the draw times on the monotonic one.
        timespec wall {};
        clock_gettime(CLOCK_REALTIME, &wall);
        const double wallMinusMonotonic = double(wall.tv_sec) + double(wall.tv_nsec) / 1e9 - MonotonicSeconds();
        std::vector<double> page;
        std::vector<double> reportArrived;  // the same frames, to the report's arrival at the host
        double painted = 0;
        for (WebViewerSession* session : window->web->sessions()) {
            for (const WebViewerSession::Paint& paint : session->paints) {
                if (paint.at < from || paint.at >= to) continue;
                ++painted;
                std::optional<uint32_t> stamp = stamped.stampOf(paint.sequence);
                std::optional<double> drawn = stamp ? watcher.drawn(*stamp) : std::nullopt;
                const double paintedAt = paint.pageAt > 0 ? paint.pageAt / 1000 - wallMinusMonotonic : paint.at;
                if (!drawn) continue;
                page.push_back((paintedAt - *drawn) * 1000);
                reportArrived.push_back((paint.at - *drawn) * 1000);
            }
        }
        std::vector<double> nativeLatencies;
        const std::vector<FrameLine> frames = native.frames();
        const size_t decoded = AddViewerLatencies(frames, watcher, from, to, nativeLatencies);
        double nativeBytes = 0;
        for (const FrameLine& frame : frames)
            if (frame.recv >= from && frame.recv < to) nativeBytes += double(frame.bytes);

        const double seconds = to - from;
        state.counters["browser_median_ms"] = Percentile(page, 0.5);
        state.counters["browser_p99_ms"] = Percentile(page, 0.99);
        state.counters["browser_report_arrival_median_ms"] = Percentile(reportArrived, 0.5);
        state.counters["native_alone_median_ms"] = Percentile(aloneLatencies, 0.5);
        state.counters["native_alone_p99_ms"] = Percentile(aloneLatencies, 0.99);
        state.counters["native_alone_fps"] = double(aloneDecoded) / (aloneTo - aloneFrom);
        state.counters["native_median_ms"] = Percentile(nativeLatencies, 0.5);
        state.counters["native_p99_ms"] = Percentile(nativeLatencies, 0.99);
        state.counters["browser_median_of_native"] =
            Percentile(nativeLatencies, 0.5) > 0 ? Percentile(page, 0.5) / Percentile(nativeLatencies, 0.5) : 0;
        state.counters["browser_fps"] = painted / seconds;
        state.counters["native_fps"] = double(decoded) / seconds;
        state.counters["display_fps"] = double(watcher.framesBetween(from, to)) / seconds;
        state.counters["browser_bytes_per_s"] = double(sent) / seconds;
        state.counters["native_bytes_per_s"] = nativeBytes / seconds;
        state.counters["browser_samples"] = double(page.size());
        // The page's own share: from a message's arrival to its paint.
        state.counters["browser_arrival_to_paint_ms"] = browser.evaluate("skervalinViewer.decodeMs")->toDouble();
    }
    window->controller->browserFrames = window->web.get();
    window.reset();
    qunsetenv("SKERVALIN_PLATFORM_SOCKET");
}
BENCHMARK(BM_GlassToGlass_BrowserBesideNative)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(config.filePath("no-bus")));
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
