// SPDX-License-Identifier: GPL-3.0-or-later
// The host's frame loop. Run under an X server:
//   scripts/with-xvfb build/bench/host_bench
// BM_Tick: one tick at 1920 x 1080 with one viewer (checksum, copy, preview
// upload, encode, send), every frame changed; BM_EncodeAlone: the striped
// encode of the same frames, the tick's reference. BM_TickViewers: the same
// tick sending through real message brokers to 1 or 16 viewers on loopback,
// with the host's CPU time per frame; BM_PacedViewers: the frame rate that 16
// viewers get with the loop paced at 60 frames a second. BM_IdleHost: the
// real skervalin-host over a real platformd showing a static scene, no
// viewer, 60 frames a second: the share of one core the host uses over 10 s;
// BM_IdleFrameLoop and BM_IdleWorker split that share between the loop's
// thread and the encoder's polling worker.
//
// "allocs/frame" counts the heap allocations of a tick, by every thread of
// the process (see alloc_counter.h).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FakeDriver.h"
#include "Instructions.h"
#include "MTMessageBroker.h"
#include "MyOpenGLView.h"
#include "RecordingViewers.h"
#include "TestPicture.h"
#include "UIMainDialog.h"
#include "VideoCoder.h"
#include "alloc_counter.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kLineSize = kWidth * 4 + 32;

// Pictures that differ everywhere from one to the next, so every tick has a
// changed frame. `detail` adds a band of noise a quarter of the picture high
// that changes every frame, which keeps the packets at the bit rate's limit.
struct Frames {
    explicit Frames(int count, bool detail = false) : frames(size_t(count))
    {
        std::mt19937 random(5);
        for (int i = 0; i < count; ++i) {
            frames[size_t(i)].assign(size_t(kHeight) * kLineSize, 0);
            uint8_t* frame = frames[size_t(i)].data();
            DrawTestPicture(frame, kWidth, kHeight, kLineSize, i * 8);
            for (int y = kHeight / 2; detail && y < kHeight * 3 / 4; ++y)
                for (int x = 0; x < kWidth * 4; ++x) frame[size_t(y) * kLineSize + size_t(x)] = uint8_t(random());
        }
    }
    uint8_t* at(int64_t i) { return frames[size_t(i) % frames.size()].data(); }
    std::vector<std::vector<uint8_t> > frames;
};

double noTime() { return 0.0; }
void noSleep(uint32_t) {}

// User and system time of this process (every thread), in seconds.
double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ShownPreview : MyOpenGLView {
    ShownPreview()
    {
        resize(640, 360);
        show();
        while (!isValid()) QApplication::processEvents();
    }
};

// The controller at 1920 x 1080 over the fake driver, framebuffer on.
struct Controller {
    explicit Controller(RemoteViewers* viewers, MyOpenGLView* preview, uint32_t frameBytes)
        : driver(ResetFakeDriver())
    {
        driver.state[0] = 1;
        dialog.viewers = viewers;
        // The pacing sleep is the loop's idle time, not its work.
        dialog.clock = {noTime, noSleep};
        dialog.glView = preview;
        dialog.connect = kFakeConnection;
        SkervalinFramebufferModeInfo mode {};
        mode.width = kWidth;
        mode.height = kHeight;
        dialog.Profiles = {mode};
        dialog.setSelectedProfile({0});
        dialog.driverbufLength = frameBytes;
    }
    void tick(uint8_t* frame)
    {
        dialog.driverbuf = frame;
        dialog.fetchImage();
        // The fake's request log would otherwise grow by one entry a tick.
        driver.clearLog();
    }
    FakeDriver& driver;
    UIMainDialog dialog;
};

void BM_Tick(benchmark::State& state)
{
    Frames pictures(2);
    ShownPreview preview;
    RecordingViewers viewers;
    viewers.remotes = 1;
    Controller host(&viewers, &preview, uint32_t(pictures.frames[0].size()));
    // The first tick builds the encoder's contexts at this size.
    host.tick(pictures.at(0));
    CountInstructions("BM_Tick", [&](int64_t i) {
        host.tick(pictures.at(i + 1));
        viewers.sent.clear();
    });
    const uint64_t sentBefore = host.dialog.numFramesSent;

    int64_t i = 1;
    size_t allocations = 0;
    for (auto _ : state) {
        StartCountingAllocations();
        host.tick(pictures.at(i++));
        allocations += StopCountingAllocations();
        viewers.sent.clear();
    }
    if (host.dialog.numFramesSent - sentBefore != uint64_t(state.iterations()))
        state.SkipWithError("a frame was not sent");
    state.counters["allocs/frame"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeAlone(benchmark::State& state)
{
    Frames pictures(2);
    Array<Array<unsigned char> > out;
    int keyFrame = 0;
    mte.Enc(pictures.at(0), kLineSize, kWidth, kHeight, out, keyFrame);
    CountInstructions("BM_EncodeAlone",
                      [&](int64_t i) { mte.Enc(pictures.at(i + 1), kLineSize, kWidth, kHeight, out, keyFrame); });
    int64_t i = 1;
    size_t allocations = 0;
    for (auto _ : state) {
        StartCountingAllocations();
        mte.Enc(pictures.at(i++), kLineSize, kWidth, kHeight, out, keyFrame);
        allocations += StopCountingAllocations();
        benchmark::DoNotOptimize(out.data[0].data);
    }
    state.counters["allocs/frame"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_EncodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Viewers reached through real message brokers, as the connection manager
// sends: one record for all of them, each broker queueing the same one. The
// reading end is the viewer_sink program.
struct BrokerViewers : RemoteViewers {
    explicit BrokerViewers(int count)
    {
        sink.start(SKERVALIN_BINARY_DIR "/bench/viewer_sink", {QString::number(count)});
        if (!sink.waitForStarted(5000) || !sink.waitForReadyRead(5000)) return;
        const quint16 port = quint16(sink.readLine().trimmed().toUInt());
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<AsyncSocket>();
            socket->connectToHost("127.0.0.1", port);
            if (!QTest::qWaitFor([&] { return socket->isConnected(); }, 5000)) return;
            brokers.push_back(MTMessageBroker::initWithSocket(socket));
        }
        ready = true;
    }
    // The bytes the viewers received, once every connection is closed.
    unsigned long long close()
    {
        brokers.clear();
        QApplication::processEvents();
        sink.closeWriteChannel();
        if (!sink.waitForFinished(10000)) sink.kill();
        return sink.readAll().trimmed().toULongLong();
    }
    int numRemotes() override { return int(brokers.size()); }
    void sendString(const QString& text, int tag) override { sendData(text.toUtf8(), tag); }
    void sendData(const QByteArray& bytes, int tag) override
    {
        auto message = std::make_shared<const MTMessage>(tag, bytes);
        for (auto& broker : brokers) {
            broker->sendMessage(message);
            sent += 8 + uint64_t(message->archivedData().size());
        }
    }
    bool connectToIP(const QString&) override { return false; }
    // Until every body has gone to the kernel, as a blocking write would.
    void flush()
    {
        auto pending = [&] {
            for (auto& broker : brokers)
                if (!broker->messageQueue().empty()) return true;
            return false;
        };
        while (pending()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }

    QProcess sink;
    std::vector<std::unique_ptr<MTMessageBroker> > brokers;
    bool ready = false;
    uint64_t sent = 0;
};

void ReportDelivery(benchmark::State& state, BrokerViewers& viewers)
{
    const uint64_t sent = viewers.sent;
    const unsigned long long received = viewers.close();
    if (received != sent) state.SkipWithError("the viewers did not receive every byte sent");
}

// The controller streaming noisy frames to N viewers through real brokers,
// its preview shown.
struct StreamingHost {
    explicit StreamingHost(int viewerCount)
        : pictures(4, true), viewers(viewerCount),
          host(&viewers, &preview, uint32_t(pictures.frames[0].size()))
    {
    }
    Frames pictures;
    ShownPreview preview;
    BrokerViewers viewers;
    Controller host;
};

// CPU per frame of the whole host process (both encoder threads, the
// library's slice threads, the preview's rasterizer, the sends) with N viewers.
void BM_TickViewers(benchmark::State& state)
{
    StreamingHost streaming(int(state.range(0)));
    BrokerViewers& viewers = streaming.viewers;
    if (!viewers.ready) {
        viewers.close();
        state.SkipWithError("could not connect the viewers");
        return;
    }
    // The encoder settles and the sockets' buffers reach their sizes.
    for (int i = 0; i < 10; ++i) {
        streaming.host.tick(streaming.pictures.at(i));
        viewers.flush();
    }
    const std::string name = "BM_TickViewers/" + std::to_string(state.range(0));
    CountInstructions(name.c_str(), [&](int64_t i) {
        streaming.host.tick(streaming.pictures.at(i));
        viewers.flush();
    });

    int64_t i = 0;
    size_t allocations = 0;
    const uint64_t sentBefore = viewers.sent;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        StartCountingAllocations();
        streaming.host.tick(streaming.pictures.at(i++));
        viewers.flush();
        allocations += StopCountingAllocations();
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    const double frames = double(state.iterations());
    state.counters["host_cpu_ms/frame"] = cpu * 1e3 / frames;
    state.counters["allocs/frame"] = double(allocations) / frames;
    state.counters["wire_bytes/frame/viewer"] = double(viewers.sent - sentBefore) / frames / double(state.range(0));
    ReportDelivery(state, viewers);
}
BENCHMARK(BM_TickViewers)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loop on its own clock at 60 frames a second for 5 s: the frames each of
// 16 viewers gets per second.
void BM_PacedViewers(benchmark::State& state)
{
    StreamingHost streaming(int(state.range(0)));
    BrokerViewers& viewers = streaming.viewers;
    UIMainDialog& dialog = streaming.host.dialog;
    if (!viewers.ready) {
        viewers.close();
        state.SkipWithError("could not connect the viewers");
        return;
    }
    dialog.clock = SystemFrameClock();
    double rate = 0;
    for (auto _ : state) {
        const double start = dialog.clock.now();
        const uint64_t sentBefore = dialog.numFramesSent;
        int64_t i = 0;
        while (dialog.clock.now() - start < 5.0) {
            streaming.host.tick(streaming.pictures.at(i++));
            // What the run loop does between ticks: sockets, repaints.
            QApplication::processEvents();
        }
        viewers.flush();
        rate = double(dialog.numFramesSent - sentBefore) / (dialog.clock.now() - start);
    }
    state.counters["frames/s"] = rate;
    ReportDelivery(state, viewers);
}
BENCHMARK(BM_PacedViewers)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// User and system time of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

void BM_IdleHost(benchmark::State& state)
{
    QTemporaryDir dir;
    QString socket = dir.filePath("platformd.sock");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SKERVALIN_PLATFORM_SOCKET", socket);
    environment.insert("SKERVALIN_SCENE", "synthetic:static");
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    // No viewer can be found: no bus for service discovery or the desktop.
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));

    QProcess platformd;
    platformd.setProcessEnvironment(environment);
    platformd.setStandardErrorFile(dir.filePath("kernel.log"));
    platformd.start(SKERVALIN_BINARY_DIR "/bin/platformd", {});
    if (!platformd.waitForStarted(5000)
        || !QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 5000)) {
        stop(platformd);
        state.SkipWithError("platformd did not start");
        return;
    }
    QProcess host;
    host.setProcessEnvironment(environment);
    host.setStandardErrorFile(dir.filePath("host.log"));
    host.start(SKERVALIN_BINARY_DIR "/bin/skervalin-host", {});
    if (!host.waitForStarted(5000)) {
        stop(platformd);
        state.SkipWithError("skervalin-host did not start");
        return;
    }

    double share = 0;
    for (auto _ : state) {
        // Past start-up and the first frames.
        QTest::qWait(2000);
        double before = cpuSeconds(host.processId());
        QTest::qWait(10000);
        double after = cpuSeconds(host.processId());
        share = (after - before) / 10.0;
    }
    bool running = host.state() == QProcess::Running;
    stop(host);
    stop(platformd);
    if (!running) state.SkipWithError("skervalin-host ended early");
    state.counters["cpu_share"] = share;
}
BENCHMARK(BM_IdleHost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The idle loop's own thread at the host's default profile, 1440 x 1080, no
// viewer, a static picture in shared memory as the driver's is, on the real
// clock for 5 s: its share of a core, nearly all of it the checksum. This is
// the loop with a driver that has no frame counter, which it polls.
void BM_IdleFrameLoop(benchmark::State& state)
{
    constexpr int kIdleWidth = 1440;
    const size_t bytes = size_t(kHeight) * (kIdleWidth * 4 + 32);
    const int fd = memfd_create("idle-frame", MFD_CLOEXEC);
    void* memory = fd >= 0 && ftruncate(fd, off_t(bytes)) == 0
        ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
        : MAP_FAILED;
    if (memory == MAP_FAILED) {
        if (fd >= 0) ::close(fd);
        state.SkipWithError("no shared memory");
        return;
    }
    DrawTestPicture(static_cast<uint8_t*>(memory), kIdleWidth, kHeight, kIdleWidth * 4 + 32, 0);
    RecordingViewers viewers;
    Controller host(&viewers, nullptr, uint32_t(bytes));
    SkervalinFramebufferModeInfo mode {};
    mode.width = kIdleWidth;
    mode.height = kHeight;
    host.dialog.Profiles = {mode};
    host.dialog.clock = SystemFrameClock();
    double share = 0;
    for (auto _ : state) {
        const double start = host.dialog.clock.now();
        const double cpuBefore = threadCpuSeconds();
        while (host.dialog.clock.now() - start < 5.0) host.tick(static_cast<uint8_t*>(memory));
        share = (threadCpuSeconds() - cpuBefore) / (host.dialog.clock.now() - start);
    }
    munmap(memory, bytes);
    ::close(fd);
    state.counters["cpu_share"] = share;
}
BENCHMARK(BM_IdleFrameLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The encoder's worker waiting for a job while this thread sleeps 5 s: the
// process's CPU share then is the worker's (and nothing else runs).
void BM_IdleWorker(benchmark::State& state)
{
    benchmark::DoNotOptimize(&mte);
    double share = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        usleep(5000000);
        share = (processCpuSeconds() - before) / 5.0;
    }
    state.counters["cpu_share"] = share;
}
BENCHMARK(BM_IdleWorker)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
