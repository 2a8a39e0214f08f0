// The host's frame loop. Run under an X server:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/host_bench
// BM_Tick: one tick at 1920 x 1080 with one viewer (checksum, copy, preview
// upload, encode, send), every frame changed; BM_EncodeAlone: the striped
// encode of the same frames, the tick's reference. BM_IdleHost: the real
// skervalin-host over a real platformd showing a static scene, no viewer,
// 60 frames a second: the share of one core the host uses over 10 s.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "FakeDriver.h"
#include "MyOpenGLView.h"
#include "RecordingViewers.h"
#include "TestPicture.h"
#include "UIMainDialog.h"
#include "VideoCoder.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kLineSize = kWidth * 4 + 32;

// Two pictures that differ everywhere, so every tick has a changed frame.
struct Frames {
    Frames()
    {
        for (int i = 0; i < 2; ++i) {
            frames[i].assign(size_t(kHeight) * kLineSize, 0);
            DrawTestPicture(frames[i].data(), kWidth, kHeight, kLineSize, i * 8);
        }
    }
    std::vector<uint8_t> frames[2];
};

double noTime() { return 0.0; }
void noSleep(uint32_t) {}

void BM_Tick(benchmark::State& state)
{
    Frames pictures;
    MyOpenGLView preview;
    preview.resize(640, 360);
    preview.show();
    while (!preview.isValid()) QApplication::processEvents();

    FakeDriver& driver = ResetFakeDriver();
    driver.state[0] = 1;
    RecordingViewers viewers;
    viewers.remotes = 1;
    UIMainDialog dialog;
    dialog.viewers = &viewers;
    // The pacing sleep is the loop's idle time, not its work.
    dialog.clock = {noTime, noSleep};
    dialog.glView = &preview;
    dialog.connect = kFakeConnection;
    SkervalinFramebufferModeInfo mode {};
    mode.width = kWidth;
    mode.height = kHeight;
    dialog.Profiles = {mode};
    dialog.setSelectedProfile({0});
    dialog.driverbufLength = uint32_t(pictures.frames[0].size());

    int i = 0;
    for (auto _ : state) {
        dialog.driverbuf = pictures.frames[i++ & 1].data();
        dialog.fetchImage();
        viewers.sent.clear();
    }
    if (dialog.numFramesSent != uint64_t(state.iterations())) state.SkipWithError("a frame was not sent");
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeAlone(benchmark::State& state)
{
    Frames pictures;
    Array<Array<unsigned char> > out;
    int i = 0;
    for (auto _ : state) {
        int keyFrame = 0;
        mte.Enc(pictures.frames[i++ & 1].data(), kLineSize, kWidth, kHeight, out, keyFrame);
        benchmark::DoNotOptimize(out.data[0].data);
    }
}
BENCHMARK(BM_EncodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
