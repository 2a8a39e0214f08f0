// SPDX-License-Identifier: GPL-3.0-or-later
#include "E2eSystem.h"

#include "SceneSource.h"
#include "XvfbServer.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSettings>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>

namespace {


// Runs the daemon, the host and the viewers as child processes in one test directory and follows
// them through the text they write. Most waiting rests on MatchingLines: the whole output is read
// and searched again until enough lines match or the time is up. TestSystem sets the order:
// startHost() takes its socket path from `platformd`, so startPlatformd() comes first, and it
// saves the names of the viewers added by then before the host starts. Pictures are judged apart
// from the processes: ReferenceFrame() draws what a scene should show and PictureRowsPsnr()
// measures how far a picture is from it.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

// Callers pass a regex group that is either digits or "-"; other text would make stoul throw.
std::optional<uint32_t> StampField(const std::string& text)
{
    if (text == "-" || text.empty())
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(text));
}

} // namespace

ProgramPaths& E2ePrograms()
{
    // Handed out by reference, so a test can change the paths; programs started afterwards use the
    // new ones.
    static ProgramPaths paths{SKERVALIN_BINARY_DIR "/bin/platformd", SKERVALIN_BINARY_DIR "/bin/skervalin-host",
                              SKERVALIN_BINARY_DIR "/bin/skervalin-viewer"};
    return paths;
}

TestDirectory::TestDirectory()
{
    // mkdtemp replaces the six X in place, so it needs a writable string. When it fails, path_
    // stays empty and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "skervalin-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

TestDirectory::~TestDirectory()
{
    // Null when no test is running, for instance when the object outlives the test body, hence the
    // check before result().
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (std::getenv("SKERVALIN_E2E_KEEP") || (test && test->result()->Failed())) {
        std::fprintf(stderr, "The test's processes left their output in %s\n", path_.c_str());
        return;
    }
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

const std::string& HostDisplay()
{
    // Holds the private server beyond the lambda below, which runs only on the first call. Its
    // result is kept even when it is "", so a failed start is not tried again.
    static std::unique_ptr<XvfbServer> own;
    static const std::string display = [] {
        if (const char* given = std::getenv("DISPLAY"); given && *given)
            return std::string(given);
        std::string error;
        own = XvfbServer::Start(1920, 1080, 24, error);
        if (!own) {
            std::fprintf(stderr, "No X display for the host: %s\n", error.c_str());
            return std::string();
        }
        // Ended with the test program; the server dies with it in any case.
        std::atexit([] { own.reset(); });
        return own->display();
    }();
    return display;
}

std::vector<LineMatch> MatchingLines(const std::string& text, const std::string& pattern)
{
    // The pattern is searched for within each line, so a caller that means the whole line has to
    // write ^ and $ itself.
    const std::regex expression(pattern);
    std::vector<LineMatch> found;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        // A line still being written (no newline yet) is left for later.
        const std::string line = text.substr(start, end - start);
        std::smatch match;
        // Each group keeps its index: an optional group that took no part in the match becomes an
        // empty string.
        if (std::regex_search(line, match, expression))
            found.emplace_back(match.begin(), match.end());
    }
    return found;
}

std::vector<std::string> LinesShowingTypedKeys(const std::string& log, const std::vector<std::string>& typed)
{
    // Takes off the log prefix of three fields and a number in brackets: "D T prog[12] a" leaves
    // "a".
    const std::regex text("^\\S+ \\S+ \\S+\\[\\d+\\] (.*)$");
    // The one form of key-name line that is accepted, as it tells only the kind and length of the
    // name.
    const std::regex keyName("^keyString Not Found\\. Aborting\\.\\.\\. "
                             "\\((empty|control characters|non-ASCII text|ASCII text), \\d+ bytes\\)$");
    std::vector<std::string> found;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        std::smatch match;
        // A line without the prefix is judged as it stands.
        const std::string said = std::regex_match(line, match, text) ? match[1].str() : line;
        bool showsKey = said.find("keyString") != std::string::npos && !std::regex_match(said, keyName);
        for (const std::string& key : typed) {
            // An ASCII key counts only when it is the whole text, because a key such as "a" occurs
            // inside ordinary words: it flags the text "a" but not "started". A non-ASCII key is
            // unlikely there by chance, so it is searched for anywhere in the line.
            const bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return (unsigned char)c < 0x80; });
            showsKey = showsKey || said == key || (!ascii && line.find(key) != std::string::npos);
        }
        if (showsKey)
            found.push_back(line);
    }
    return found;
}

bool WaitForOutput(ChildProgram& program, const std::string& pattern, int milliseconds, size_t count)
{
    // `count` is a total since the program started, not a number of new lines. To wait for a new
    // line, pass the number already there plus one, as snapshot() does.
    return WaitUntil([&] { return MatchingLines(program.output(), pattern).size() >= count; }, milliseconds);
}

bool WaitForErrors(ChildProgram& program, const std::string& pattern, int milliseconds, size_t count)
{
    return WaitUntil([&] { return MatchingLines(program.errors(), pattern).size() >= count; }, milliseconds);
}

Platformd::Platformd(const TestDirectory& directory, const std::string& scene)
    : socket_(directory.file("platformd.sock"))
{
    // ChildProgram unsets names with an empty value, so an empty `scene` also removes an inherited
    // SKERVALIN_SCENE.
    program_ = std::make_unique<ChildProgram>(
        E2ePrograms().platformd, std::vector<std::string>{},
        std::map<std::string, std::string>{{"SKERVALIN_PLATFORM_SOCKET", socket_},
                                           {"SKERVALIN_SCENE", scene},
                                           // The display system, not a test's stand-in.
                                           {"SKERVALIN_PLATFORM_TEST_DISPLAY", ""}},
        directory.file("platformd"));
}

bool Platformd::ready()
{
    // Checked again after the line appears, so a daemon that announced itself and then ended is
    // not taken as ready.
    return WaitForErrors(*program_, "platformd: serving on ", 10000) && program_->running();
}

std::string HostUserDefaultsFile(const std::string& configHome)
{
    return configHome + "/ZerimStudio/Skervalin-Host.conf";
}

void SaveHostUserDefaults(const std::string& configHome, int row, const std::vector<std::string>& allowedViewers)
{
    // An explicit path and format keep this away from the settings of whoever runs the tests.
    QSettings settings(QString::fromStdString(HostUserDefaultsFile(configHome)), QSettings::IniFormat);
    settings.setValue("ResolutionIndex", QString::number(row));
    QStringList names;
    for (const std::string& name : allowedViewers)
        names << QString::fromStdString(name);
    settings.setValue("AllowedViewers", names);
    // Puts the values on disk now, before the constructor that calls this starts the host.
    settings.sync();
}

HostProgram::HostProgram(const TestDirectory& directory, const std::string& socketPath, int resolutionIndex,
                         const std::vector<std::string>& allowedViewers,
                         const std::map<std::string, std::string>& environment)
{
    const std::string config = directory.file("host-config");
    std::filesystem::create_directories(config);
    // Must come before the process starts, or the host could read its defaults before they exist.
    SaveHostUserDefaults(config, resolutionIndex, allowedViewers);
    std::map<std::string, std::string> settings{
        {"SKERVALIN_PLATFORM_SOCKET", socketPath},
        {"XDG_CONFIG_HOME", config},
        {"DISPLAY", HostDisplay()},
        {"QT_QPA_PLATFORM", "xcb"},
        // The desktop's screensaver and service manager are not the test's.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + directory.file("no-session-bus")},
    };
    // Applied last, so a caller's value replaces any of those above, and an empty one travels on
    // to ChildProgram as a request to unset the name.
    for (const auto& [name, value] : environment)
        settings[name] = value;
    program_ = std::make_unique<ChildProgram>(E2ePrograms().host, std::vector<std::string>{}, settings,
                                              directory.file("host"));
}

std::vector<FrameLine> ParseFrameLog(const std::string& text)
{
    std::vector<FrameLine> frames;
    // Lines that do not fit the whole pattern are passed over, which lets the same parser read a
    // log mixed with events. The bands group is optional, so logs with and without it both parse.
    for (const LineMatch& m :
         MatchingLines(text, "^frame seq=(\\d+) status=(\\w+) size=(\\d+)x(\\d+) key=(\\d) bytes=(\\d+) "
                             "stamp=(\\d+|-) recv=([0-9.]+) decode_ms=([0-9.]+)(?: bands=([0-9a-f,]+|-))?$")) {
        FrameLine line;
        line.seq = std::stoull(m[1]);
        line.status = m[2];
        line.width = std::stoi(m[3]);
        line.height = std::stoi(m[4]);
        line.key = std::stoi(m[5]);
        line.bytes = std::stoull(m[6]);
        line.stamp = StampField(m[7]);
        line.recv = std::stod(m[8]);
        line.decodeMs = std::stod(m[9]);
        // Each colour is six hex digits and a comma, so the starts are 0, 7, 14 and so on. Eight
        // colours take 55 characters: the last starts at 49 and ends exactly at 55. A "-" or a
        // missing group is shorter than six and gives no bands.
        for (size_t at = 0; m[10].size() >= at + 6; at += 7)
            line.bands.push_back(static_cast<uint32_t>(std::stoul(m[10].substr(at, 6), nullptr, 16)));
        frames.push_back(line);
    }
    return frames;
}

// `options` is moved from first, so everything after it reads options_. This relies on options_
// being declared before frameLog_ and snapshotPath_ in the class, since members are initialised in
// that order.
ViewerProgram::ViewerProgram(const TestDirectory& directory, Options options)
    : options_(std::move(options)),
      frameLog_(options_.framesAmongEvents ? "-" : directory.file(options_.name + ".frames")),
      snapshotPath_(directory.file(options_.name + ".png"))
{
    std::vector<std::string> arguments{"--headless", "--name", options_.name, "--listen", options_.listen,
                                       "--port", std::to_string(options_.port), "--frame-log", frameLog_,
                                       "--snapshot", snapshotPath_};
    if (!options_.publish)
        arguments.push_back("--no-publish");
    if (options_.frameBands)
        arguments.push_back("--frame-bands");
    // The script has to be on disk before the viewer is started with its path.
    if (!options_.script.empty()) {
        const std::string script = directory.file(options_.name + ".script");
        WriteFile(script, options_.script);
        arguments.insert(arguments.end(), {"--script", script});
    }
    program_ = std::make_unique<ChildProgram>(E2ePrograms().viewer, arguments,
                                              std::map<std::string, std::string>{},
                                              directory.file(options_.name));
}

bool ViewerProgram::ready()
{
    const std::string pattern = "^listening address=\\S+ port=(\\d+)$";
    // Also stops when the process ends, so a viewer that fails at once does not cost the full 10
    // seconds. The lines are read again below to tell which of the two happened.
    if (!WaitUntil([&] { return !MatchingLines(events(), pattern).empty() || !program_->running(); }, 10000))
        return false;
    const std::vector<LineMatch> listening = MatchingLines(events(), pattern);
    if (listening.empty())
        return false;
    // With port 0 in the options the system picks the port, so this line is where port() gets its
    // real value; it is 0 until ready() has succeeded.
    port_ = std::stoi(listening.front()[1]);
    // A second wait with its own 10 seconds, so ready() can take up to about 20 in all.
    if (options_.publish)
        return waitForEvent("^published name=", 10000);
    return true;
}

std::vector<FrameLine> ViewerProgram::frames() const
{
    // Parses the whole log afresh on each call, so the result is a snapshot of the lines finished
    // so far.
    return ParseFrameLog(options_.framesAmongEvents ? events() : ReadWholeFile(frameLog_));
}

size_t ViewerProgram::decodedFrames() const
{
    size_t count = 0;
    // The comparison adds 1 for "ok" and 0 for any other status.
    for (const FrameLine& frame : frames())
        count += frame.status == "ok";
    return count;
}

bool ViewerProgram::waitForDecodedFrames(size_t count, int milliseconds)
{
    return WaitUntil([&] { return decodedFrames() >= count; }, milliseconds);
}

bool WaitUntilQuiet(const ViewerProgram& viewer, int quietMs, int milliseconds)
{
    QElapsedTimer since;
    since.start();
    // Lines of every status count here, so a skipped or failed frame also breaks the quiet.
    size_t count = viewer.frames().size();
    return WaitUntil([&] {
        const size_t now = viewer.frames().size();
        if (now != count) {
            count = now;
            since.restart();
        }
        // Needs at least one frame, or a viewer that has not received anything yet would pass as
        // quiet. With quietMs 500, a frame seen at 400 ms restarts the clock and the earliest
        // success is at about 900 ms.
        return count > 0 && since.elapsed() >= quietMs;
    }, milliseconds);
}

bool ViewerProgram::waitForEvent(const std::string& pattern, int milliseconds, size_t count)
{
    return WaitForOutput(*program_, pattern, milliseconds, count);
}

std::optional<Snapshot> ViewerProgram::snapshot(int milliseconds)
{
    const std::string pattern = "^snapshot path=\"[^\"]*\" width=\\d+ height=\\d+ frames=\\d+ stamp=(\\d+|-)$";
    // Counted before the signal goes out, so earlier snapshots cannot satisfy the wait. With two
    // lines already there it waits for a third, which is lines[2] below.
    const size_t before = MatchingLines(events(), pattern).size();
    program_->signal(SIGUSR1);
    if (!waitForEvent(pattern, milliseconds, before + 1))
        return std::nullopt;
    const std::vector<LineMatch> lines = MatchingLines(events(), pattern);
    Snapshot shot;
    shot.stamp = StampField(lines[before][1]);
    // Read only after the event line has appeared, since the path is the same for every snapshot
    // and would otherwise still hold the previous picture.
    shot.picture = QImage(QString::fromStdString(snapshotPath_));
    if (shot.picture.isNull())
        return std::nullopt;
    // The viewer writes its path again at exit; this copy shows what the test saw.
    std::error_code ignored;
    // Stamp 42 gives a copy ending in ".png.42.png", and no stamp gives ".png.-.png". A failed
    // copy is ignored because the picture is already in memory.
    std::filesystem::copy_file(snapshotPath_, snapshotPath_ + "." + (shot.stamp ? std::to_string(*shot.stamp) : "-") + ".png",
                               std::filesystem::copy_options::overwrite_existing, ignored);
    return shot;
}

ServiceRecord::ServiceRecord(const TestDirectory& directory, const std::string& name, const std::string& address,
                             int port)
{
    const std::string host = name + ".local";
    // No reverse entry: the address is one of lo's, whose name is the daemon's.
    address_ = std::make_unique<ChildProgram>("/usr/bin/avahi-publish", std::vector<std::string>{"-a", "-R", host, address},
                                              std::map<std::string, std::string>{}, directory.file(name + "-address"));
    // The service names `host` as its target, the name the process above gives an address.
    // avahi-publish holds a record only while it runs, so both processes must live as long as this
    // object.
    service_ = std::make_unique<ChildProgram>(
        "/usr/bin/avahi-publish",
        std::vector<std::string>{"-s", "-H", host, name, "_cn_Zerim_Display._tcp", std::to_string(port)},
        std::map<std::string, std::string>{}, directory.file(name + "-service"));
}

bool ServiceRecord::ready()
{
    // Output and errors are searched together, so it does not matter which one carries the line.
    // The wait also ends when either process does, and the running() checks after it turn that
    // case into false.
    return WaitUntil([&] {
        return MatchingLines(address_->errors() + address_->output(), "^Established").size() +
                   MatchingLines(service_->errors() + service_->output(), "^Established").size() >= 2 ||
               !address_->running() || !service_->running();
    }, 10000) && address_->running() && service_->running();
}

void TestSystem::startPlatformd(const std::string& scene)
{
    platformd = std::make_unique<Platformd>(directory, scene);
    // EXPECT_TRUE records the failure and goes on, so the object is there for the caller either
    // way.
    EXPECT_TRUE(platformd->ready()) << platformd->program().errors();
}

std::vector<std::string> TestSystem::allowedViewers(const std::vector<std::string>& laterViewers) const
{
    // Names of viewers added after the host starts have to be given here, because the list is
    // saved once, before the start.
    std::vector<std::string> allowed = laterViewers;
    for (const auto& viewer : viewers)
        allowed.push_back(viewer->name());
    return allowed;
}

void TestSystem::startHost(int resolutionIndex, const std::vector<std::string>& laterViewers)
{
    // `platformd` is dereferenced, so startPlatformd() must have been called.
    host = std::make_unique<HostProgram>(directory, platformd->socketPath(), resolutionIndex,
                                         allowedViewers(laterViewers));
}

void TestSystem::startHostAlone(const std::string& socketPath, int resolutionIndex,
                                const std::map<std::string, std::string>& environment)
{
    host = std::make_unique<HostProgram>(directory, socketPath, resolutionIndex, allowedViewers({}), environment);
}

ViewerProgram& TestSystem::addViewer(ViewerProgram::Options options)
{
    // Held through a pointer, so the returned reference stays valid when the vector grows.
    viewers.push_back(std::make_unique<ViewerProgram>(directory, std::move(options)));
    ViewerProgram& viewer = *viewers.back();
    EXPECT_TRUE(viewer.ready()) << viewer.events() << viewer.program().errors();
    return viewer;
}

ViewerProgram& TestSystem::addViewerElsewhere(const std::string& name, const std::string& address)
{
    // The viewer comes first because its record needs the port: it listens on any free one, and
    // addViewer() learns which through ready().
    ViewerProgram& viewer = addViewer(ViewerProgram::Named(name).unpublishedAt(address));
    records.push_back(std::make_unique<ServiceRecord>(directory, name, address, viewer.port()));
    EXPECT_TRUE(records.back()->ready()) << name << " was not published";
    return viewer;
}

std::string UniqueName(const std::string& what)
{
    // The process id separates test programs running at the same time, but the same `what` twice
    // in one process gives the same name.
    return "e2e-" + what + "-" + std::to_string(::getpid());
}

double PictureRowsPsnr(const QImage& picture, const std::vector<uint8_t>& reference, int stride, Rows rows)
{
    // Gives each pixel as a 32-bit word 0xffRRGGBB, which on a little-endian machine is the byte
    // order of the reference. `rows` must lie inside the picture, and the reference must be at
    // least as wide.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    double squared = 0;
    uint64_t samples = 0;
    for (int y = rows.first; y < rows.first + rows.count; ++y) {
        const auto* shown = reinterpret_cast<const uint32_t*>(rgb.constScanLine(y));
        // `stride` is in bytes, so the offset is added before the cast to 32-bit pixels.
        const auto* drawn = reinterpret_cast<const uint32_t*>(reference.data() + static_cast<size_t>(y) * stride);
        for (int x = 0; x < rgb.width(); ++x) {
            // Blue, green and red; the top byte is left out because it carries no colour.
            for (int shift : {0, 8, 16}) {
                const int d = static_cast<int>(shown[x] >> shift & 0xFF) - static_cast<int>(drawn[x] >> shift & 0xFF);
                squared += d * d;
            }
            samples += 3;
        }
    }
    // Avoids dividing by zero. An empty range of rows also ends here and counts as equal.
    if (squared == 0)
        return std::numeric_limits<double>::infinity();
    // The peak squared over the mean squared error. If every sample is off by 5 the mean is 25,
    // 65025 / 25 is 2601, and the result is about 34.2 dB.
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squared);
}

std::vector<uint8_t> ReferenceFrame(const std::string& scene, int width, int height, uint64_t frameNumber)
{
    // A width of 1920 gives 7712 bytes per row. Pass the same value as `stride` to
    // PictureRowsPsnr(), or the rows will not line up.
    const int stride = width * 4 + 32;
    // Starts as all zeros, and stays so when the scene text gives no source.
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height);
    SceneSource::Opened opened = SceneSource::Create(scene);
    if (opened.source)
        opened.source->draw(pixels.data(), width, height, stride, frameNumber);
    return pixels;
}
