// SPDX-License-Identifier: GPL-3.0-or-later
#include "Viewer.h"

#include "LineReader.h"
#include "MTMessageTags.h"
#include "Snapshot.h"

#include "Foundation/NSLog.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// A peer that sends nothing but garbage must not fill the log: the first
// complaints are logged, the rest only counted in the stats.
constexpr uint64_t kLoggedComplaints = 20;

// Rounds to the nearest millisecond for the timers: 0.25 gives 250, 0.0004 gives 0.
int Milliseconds(double seconds) { return static_cast<int>(std::lround(seconds * 1000)); }

double MonotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Every other pixel of every other row: a mean over flat colour needs no more.
std::string BandColours(const QImage& picture)
{
    constexpr int kBands = 8;
    std::string text;
    for (int band = 0; band < kBands; ++band) {
        // Multiplying before dividing spreads the leftover rows, and each band ends where the next
        // begins: a height of 10 gives the bounds 0, 1, 2, 3, 5, 6, 7, 8, 10. With fewer than
        // eight rows some bands are empty.
        const int first = picture.height() * band / kBands;
        const int end = picture.height() * (band + 1) / kBands;
        uint64_t sum[3] = {0, 0, 0};
        uint64_t count = 0;
        for (int y = first; y < end; y += 2) {
            // The cast reads four bytes per pixel, so the picture must be in a 32-bit QRgb layout.
            const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); x += 2, ++count) {
                sum[0] += qRed(row[x]);
                sum[1] += qGreen(row[x]);
                sum[2] += qBlue(row[x]);
            }
        }
        char colour[8];
        // Adding half the count rounds to nearest: a total of 7 over 2 samples gives (7 + 1) / 2 =
        // 4. An empty band has no samples and comes out as 000000 instead of dividing by zero.
        auto mean = [&](uint64_t total) { return count ? unsigned((total + count / 2) / count) : 0u; };
        std::snprintf(colour, sizeof colour, "%02x%02x%02x", mean(sum[0]), mean(sum[1]), mean(sum[2]));
        text += (band ? "," : "") + std::string(colour);
    }
    return text;
}

std::string Utf8(const QString& text) { return text.toStdString(); }

// An absent payload and an empty one both give an empty string, so the event line keeps its text
// field either way.
QString PayloadText(const std::optional<QByteArray>& payload)
{
    return payload ? QString::fromUtf8(*payload) : QString();
}

} // namespace

// Escapes byte by byte over the UTF-8 form. Bytes from 0x80 up pass unchanged, so multi-byte
// characters stay whole, while a newline becomes \x0a and cannot split an event over two lines.
std::string QuoteField(const QString& text)
{
    std::string out = "\"";
    for (const char c : text.toUtf8()) {
        // Where char is signed, a byte such as 0xC3 would be negative and wrongly pass the test
        // for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            // Backslash, x, two hex digits and the terminator fill the five bytes exactly.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

Viewer::Viewer(ViewerOptions options)
    : m_options(std::move(options)), m_link(*this), m_script(*this)
{
    // Flushed after each line because standard output is usually block-buffered when it goes to a
    // pipe, and a reader would get the events late.
    events = [](const std::string& line) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    m_name = m_options.name.isEmpty() ? QStringLiteral("Skervalin Viewer %1").arg(::getpid()) : m_options.name;
    m_printStats = m_options.headless || m_options.stats;

    connect(&m_statsTimer, &QTimer::timeout, this, &Viewer::printStats);
    // Ticks before the first picture are passed over, so waiting for a host does not produce a
    // snapshot-failed event at each interval.
    connect(&m_snapshotTimer, &QTimer::timeout, this, [this] {
        if (!picture().isNull())
            writeSnapshot();
    });
    m_durationTimer.setSingleShot(true);
    connect(&m_durationTimer, &QTimer::timeout, this, [this] { emit quitRequested(0); });
}

Viewer::~Viewer()
{
    // Stopped while this object is still whole, since it is the service's delegate.
    if (m_service)
        m_service->stop();
    // When the log goes to standard output the stream is only borrowed, so it is left open.
    if (m_ownsFrameLog && m_frameLog)
        std::fclose(m_frameLog);
}

// The order matters: the script and the frame log come before listening, so a bad script or an
// unwritable log fails the start before a host can connect. Publishing follows listening because
// it needs the port the server really has. The timers start last, so the duration does not include
// the setup.
bool Viewer::start(QString& error)
{
    m_clock.start();
    if (!loadScript(error))
        return false;
    if (!m_options.frameLogPath.isEmpty()) {
        if (m_options.frameLogPath == QLatin1String("-")) {
            m_frameLog = stdout;
        } else {
            m_frameLog = std::fopen(QFile::encodeName(m_options.frameLogPath).constData(), "w");
            if (!m_frameLog) {
                error = QStringLiteral("cannot write the frame log %1: %2")
                            .arg(m_options.frameLogPath, QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            // Whole lines as they happen, for whoever follows the file.
            std::setvbuf(m_frameLog, nullptr, _IOLBF, 0);
            m_ownsFrameLog = true;
        }
    }
    if (!m_link.listen(m_options.listenAddress, m_options.port, error))
        return false;
    // port() asks the server rather than the options, so with a configured port of 0 this shows
    // the one the system picked.
    emitEvent("listening address=" + Utf8(m_options.listenAddress.toString()) + " port=" + std::to_string(port()));

    if (m_options.publish)
        publish();
    m_statsTimer.start(Milliseconds(m_options.statsInterval));
    if (m_options.snapshotInterval > 0)
        m_snapshotTimer.start(Milliseconds(m_options.snapshotInterval));
    if (m_options.duration > 0)
        m_durationTimer.start(Milliseconds(m_options.duration));
    return true;
}

// Fills the script runner from standard input or from a file. Without a path it gets neither
// commands nor an end of input, and the start goes on.
bool Viewer::loadScript(QString& error)
{
    const QString& path = m_options.scriptPath;
    if (path.isEmpty())
        return true;
    if (path == QLatin1String("-")) {
        // Read as it comes; a bad line is reported and skipped, as typed input would be.
        auto lineNumber = std::make_shared<int>(0);
        m_scriptInput = std::make_unique<LineReader>(
            STDIN_FILENO,
            [this, lineNumber](std::string_view text) {
                const ScriptLine line = ParseScriptLine(text);
                // Counts each line, also one that yields neither an error nor a command, so
                // reported numbers match the position in the input. The counter sits behind a
                // pointer because a value captured by a non-mutable lambda cannot be changed.
                ++*lineNumber;
                if (!line.error.isEmpty())
                    NSLog("Script line %d: %s", *lineNumber, qPrintable(line.error));
                else if (line.command)
                    m_script.add(*lineNumber, *line.command);
            },
            [this] { m_script.endOfInput(); });
        return true;
    }
    // A file is checked whole before anything starts.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the script %1: %2").arg(path, file.errorString());
        return false;
    }
    // A final newline leaves one empty piece at the end, which goes through the parser like the
    // other lines.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const ScriptLine line = ParseScriptLine(std::string_view(lines[i].constData(), lines[i].size()));
        if (!line.error.isEmpty()) {
            error = QStringLiteral("%1 line %2: %3").arg(path).arg(i + 1).arg(line.error);
            return false;
        }
        if (line.command)
            m_script.add(i + 1, *line.command);
    }
    // The whole file is queued by now, so the end is reported at once; for standard input the
    // reader's second callback does it.
    m_script.endOfInput();
    return true;
}

// The delegate is set before publishing starts, so the result has somewhere to go.
void Viewer::publish()
{
    m_service = NSNetService::Create(QString(), QString::fromLatin1(kViewerServiceType), m_name, port());
    m_service->setDelegate(this);
    m_service->publish();
}

void Viewer::netServiceDidPublish(NSNetService* service)
{
    // Under another name when ours was taken.
    emitEvent("published name=" + QuoteField(service->name()) + " type=" + kViewerServiceType + " port=" +
              std::to_string(port()));
}

void Viewer::netServiceDidNotPublish(NSNetService*, const NSNetServiceError& error)
{
    // The host can still reach us by address; the viewer keeps running.
    NSLog("Could not publish %s: %s", qPrintable(m_name), qPrintable(error.description()));
    emitEvent("publish-failed reason=" + QuoteField(error.description()));
}

// The flag makes a second call do nothing, so the last stats line and the exit snapshot come out
// once. The frame log is flushed but stays open; the destructor closes it if it is ours.
void Viewer::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_printStats)
        printStats();
    if (!m_options.snapshotPath.isEmpty())
        writeSnapshot();
    if (m_frameLog)
        std::fflush(m_frameLog);
}

void Viewer::emitEvent(const std::string& line)
{
    // Calling an empty std::function throws, so clearing the member simply silences the events.
    if (events)
        events(line);
}

// Builds the line from the time since start(). The signal goes out whether or not printing is on,
// so a listener can show the statistics while standard output stays quiet.
void Viewer::printStats()
{
    const QString line = QString::fromStdString(m_stats.line(static_cast<double>(m_clock.nsecsElapsed()) / 1e9));
    if (m_printStats)
        emitEvent(line.toStdString());
    emit statsLine(line);
}

void Viewer::send(const OutgoingMessage& message)
{
    if (!m_link.send(message))
        NSLog("Not connected; dropped the message with tag %d", message.tag);
}

// A missing path and a failed write share the failure code at the end, so both log a reason and
// emit one snapshot-failed event. A null picture is turned down inside WriteSnapshot().
bool Viewer::writeSnapshot(const QString& path)
{
    const QString target = path.isEmpty() ? m_options.snapshotPath : path;
    QString error;
    if (target.isEmpty())
        error = QStringLiteral("no snapshot path (--snapshot)");
    else if (WriteSnapshot(picture(), target, error)) {
        emitEvent("snapshot path=" + QuoteField(target) + " width=" + std::to_string(picture().width()) +
                  " height=" + std::to_string(picture().height()) + " frames=" + std::to_string(m_stats.frames) +
                  " stamp=" + (m_pictureStamp ? std::to_string(*m_pictureStamp) : "-"));
        return true;
    }
    NSLog("Snapshot %s not written: %s", qPrintable(target), qPrintable(error));
    emitEvent("snapshot-failed path=" + QuoteField(target) + " reason=" + QuoteField(error));
    return false;
}

void Viewer::linkConnected(const QString& peer)
{
    // Restarted before the greeting goes out, so the new host's stream does not continue from the
    // previous connection.
    m_receiver.restart();
    emitEvent("connected peer=" + Utf8(peer));
    // Greeting, then our version: what the host expects of every viewer.
    m_link.send({TagHello, m_name.toUtf8()});
    m_link.send({TagVersion, QByteArray(kViewerVersion)});
    emit connectionChanged();
    // Comes last so that the greeting and the version are sent ahead of anything the script sends.
    // It is called for each connection, not just the first.
    m_script.start();
}

// When a newer host takes over, the link calls this for the old peer before linkConnected() for
// the new one. The link has already dropped the old connection, so nothing can be sent to that
// peer from here.
void Viewer::linkDisconnected(const QString& peer, bool replaced)
{
    m_receiver.restart();
    emitEvent("disconnected peer=" + Utf8(peer) + (replaced ? " reason=replaced" : " reason=closed"));
    emit connectionChanged();
}

void Viewer::linkReceived(int32_t tag, const std::optional<QByteArray>& payload)
{
    switch (tag) {
    // An accepted header produces no event or log line; only a rejected one is counted and logged.
    case TagStream: {
        const FrameReceiver::Outcome outcome = m_receiver.header(payload);
        if (outcome.kind == FrameReceiver::Kind::Rejected) {
            m_stats.record(outcome);
            logRejected("header", outcome.error);
        }
        return;
    }
    case TagSample: {
        // Taken before sample() runs, so the time spent decoding is not part of it.
        const double received = MonotonicSeconds();
        const FrameReceiver::Outcome outcome = m_receiver.sample(payload);
        // Must come before frameArrived(), which compares the frame count with the exit limit and
        // lets the script look at it. Rejected samples and greeting replies are recorded as well.
        m_stats.record(outcome);
        if (outcome.kind == FrameReceiver::Kind::Rejected)
            logRejected("frame", outcome.error);
        else if (outcome.kind != FrameReceiver::Kind::GreetingReply)
            frameArrived(outcome, received);
        return;
    }
    case TagHello:
        emitEvent("hello text=" + QuoteField(PayloadText(payload)));
        return;
    default:
        // These messages carry their value in the tag itself, so they cannot be a single case:
        // with a base of 1000, tag 1003 gives value=3.
        if (tag >= TagBufferSize) {
            emitEvent("buffer-size value=" + std::to_string(tag - TagBufferSize) + " text=" +
                      QuoteField(PayloadText(payload)));
            return;
        }
        // Shares its counter with logRejected(), so ignored and rejected messages together use up
        // the 20 log lines.
        if (++m_complaints <= kLoggedComplaints)
            NSLog("Ignored a message with tag %d", tag);
        return;
    }
}

void Viewer::logRejected(const char* what, FrameError error)
{
    if (++m_complaints <= kLoggedComplaints)
        NSLog("Rejected a %s: %s", what, FrameErrorText(error));
    // Tested for equality because the counter passes 20 only once, so the notice cannot repeat.
    if (m_complaints == kLoggedComplaints)
        NSLog("Further rejected or ignored messages are only counted");
}

// Takes the samples that were neither rejected nor greeting replies. All of them get a sequence
// number, a log line and the size check. Skipped ones stop there, failed ones still announce a
// changed picture, and only whole frames advance the script and the exit count.
void Viewer::frameArrived(const FrameReceiver::Outcome& outcome, double received)
{
    using Kind = FrameReceiver::Kind;
    ++m_sequence;
    if (m_frameLog) {
        const char* status = outcome.kind == Kind::Frame ? "ok" : outcome.kind == Kind::Skipped ? "skipped" : "error";
        // The largest 32-bit stamp, 4294967295, has ten digits, so it fits with its terminator.
        char stamp[16] = "-";
        if (outcome.stamp)
            std::snprintf(stamp, sizeof stamp, "%u", *outcome.stamp);
        std::string bands;
        // The colours are worked out only on request, since that walks the picture for each frame.
        if (m_options.frameBands)
            bands = " bands=" + (outcome.kind == Kind::Frame ? BandColours(m_receiver.picture()) : std::string("-"));
        std::fprintf(m_frameLog,
                     "frame seq=%llu status=%s size=%dx%d key=%d bytes=%zu stamp=%s recv=%.6f decode_ms=%.3f%s\n",
                     static_cast<unsigned long long>(m_sequence), status, outcome.header.width, outcome.header.height,
                     outcome.header.keyFrame, outcome.bytes, stamp, received, outcome.decodeSeconds * 1000,
                     bands.c_str());
        // A log file is line-buffered by start(), but standard output may not be, so it is flushed
        // by hand.
        if (m_frameLog == stdout)
            std::fflush(stdout);
    }
    // Both sizes start at 0, so the first frame with a real size always differs and is announced.
    if (outcome.header.width != m_frameWidth || outcome.header.height != m_frameHeight) {
        m_frameWidth = outcome.header.width;
        m_frameHeight = outcome.header.height;
        emitEvent("frame-size width=" + std::to_string(m_frameWidth) + " height=" + std::to_string(m_frameHeight));
    }
    if (outcome.kind == Kind::Skipped)
        return;
    // A picture only partly updated shows no one frame.
    m_pictureStamp = outcome.kind == Kind::Frame ? outcome.stamp : std::nullopt;
    // Emitted after the stamp is updated, so a slot that saves a snapshot right away reports the
    // stamp that belongs to this picture.
    emit pictureChanged();
    if (outcome.kind != Kind::Frame)
        return;
    m_script.framesDecoded();
    // A limit of 0 means none. Equality asks to quit at the frame that reaches the limit, not
    // again for those that follow it.
    if (m_options.exitAfterFrames != 0 && m_stats.frames == m_options.exitAfterFrames)
        emit quitRequested(0);
}

// Written without QuoteField(), so the text runs unescaped to the end of the line.
void Viewer::scriptMark(const QString& text) { emitEvent("mark " + Utf8(text)); }

void Viewer::scriptTimedOut(int line)
{
    NSLog("Script line %d: wait-frames timed out", line);
    emitEvent("script-timeout line=" + std::to_string(line));
}

void Viewer::scriptFinished() { emitEvent("script-done"); }
