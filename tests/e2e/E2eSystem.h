// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of the running system as an end-to-end test starts them:
// platformd with a scene, the host program under an X display, viewers, and
// service records of viewers "on other machines" (other loopback addresses).
// Each is a process of the test's own, stopped by its pid when its object
// goes. Their output lands in the test's directory, which a failing test
// reports.
#pragma once

#include "ChildProgram.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A fresh directory for one test's sockets, settings and logs; removed at
// the end unless the test failed or SKERVALIN_E2E_KEEP is set.
class TestDirectory {
public:
    TestDirectory();
    ~TestDirectory();
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The X server the host's window goes to: the one in DISPLAY, or a private
// Xvfb started once for the whole test program.
const std::string& HostDisplay();

// The lines of `text` that match `pattern` (ECMAScript, searched), each as
// its match and groups: [0] the match, [1] the first group, ...
using LineMatch = std::vector<std::string>;
std::vector<LineMatch> MatchingLines(const std::string& text, const std::string& pattern);
// The lines of a log (NSLog's: time, program, text) that give away one of
// the `typed` keys (key names as viewers send them): a line that is the key
// alone, a line that holds a non-ASCII key's text anywhere, and a key-name
// line with more than the kind and length of the name.
std::vector<std::string> LinesShowingTypedKeys(const std::string& log, const std::vector<std::string>& typed);
// Runs the Qt event loop until `program`'s output (or its errors) holds a
// line matching `pattern` at least `count` times.
bool WaitForOutput(ChildProgram& program, const std::string& pattern, int milliseconds, size_t count = 1);
bool WaitForErrors(ChildProgram& program, const std::string& pattern, int milliseconds, size_t count = 1);

// The programs the tests start: the build tree's, unless a test of an
// installed tree points them there.
struct ProgramPaths {
    std::string platformd;
    std::string host;
    std::string viewer;
};
ProgramPaths& E2ePrograms();

class Platformd {
public:
    // `scene` is a SKERVALIN_SCENE text.
    Platformd(const TestDirectory& directory, const std::string& scene);
    // Up and serving its socket.
    bool ready();
    const std::string& socketPath() const { return socket_; }
    ChildProgram& program() { return *program_; }

private:
    std::string socket_;
    std::unique_ptr<ChildProgram> program_;
};

class HostProgram {
public:
    // Its user defaults live in the test directory, saved there first as the
    // user would have left them: the resolution row and the viewers allowed
    // to connect when found (by service name).
    // It meets platformd on `socketPath`; `environment` is added to what it
    // gets (an empty value unsets the name).
    HostProgram(const TestDirectory& directory, const std::string& socketPath, int resolutionIndex,
                const std::vector<std::string>& allowedViewers,
                const std::map<std::string, std::string>& environment = {});
    ChildProgram& program() { return *program_; }
    // Its log lines (NSLog goes to standard error).
    std::string log() const { return program_->errors(); }

private:
    std::unique_ptr<ChildProgram> program_;
};

// The user-defaults file the host reads under XDG_CONFIG_HOME=`configHome`.
std::string HostUserDefaultsFile(const std::string& configHome);
// Writes "ResolutionIndex" (a decimal string) and "AllowedViewers" there, as the host saves them.
void SaveHostUserDefaults(const std::string& configHome, int row, const std::vector<std::string>& allowedViewers);

// One line of the viewer's --frame-log.
struct FrameLine {
    uint64_t seq = 0;
    std::string status;  // ok, error, skipped
    int width = 0;
    int height = 0;
    int key = 0;
    uint64_t bytes = 0;
    std::optional<uint32_t> stamp;
    double recv = 0;      // CLOCK_MONOTONIC seconds
    double decodeMs = 0;
    std::vector<uint32_t> bands;  // with frameBands: 0xRRGGBB of eight bands of rows, top first; empty otherwise
};
std::vector<FrameLine> ParseFrameLog(const std::string& text);

struct Snapshot {
    QImage picture;
    std::optional<uint32_t> stamp;  // the frame number it shows
};

class ViewerProgram {
public:
    struct Options {
        std::string name;                  // service name and greeting; unique per test run
        std::string listen = "127.0.0.1";  // the address it listens on
        int port = 0;
        bool publish = true;               // publish itself by DNS-SD
        std::string script;                // script text, written to a file; "" for none
        // Its frame log in its output, among the events in the order they came.
        bool framesAmongEvents = false;
        bool frameBands = false;           // the frame log gives each picture's band colours

        // Not published, listening on `address` and `port` (0: any free one).
        Options& unpublishedAt(const std::string& address, int onPort = 0)
        {
            listen = address;
            port = onPort;
            publish = false;
            return *this;
        }
        Options& withScript(const std::string& text)
        {
            script = text;
            return *this;
        }
        Options& withFrameBands()
        {
            frameBands = true;
            return *this;
        }
    };
    // A viewer that publishes itself and listens on 127.0.0.1.
    static Options Named(const std::string& name)
    {
        Options options;
        options.name = name;
        return options;
    }

    ViewerProgram(const TestDirectory& directory, Options options);
    ChildProgram& program() { return *program_; }
    // Listening; false when it ended or said nothing in time.
    bool ready();
    int port() const { return port_; }
    const std::string& name() const { return options_.name; }

    std::vector<FrameLine> frames() const;
    // Frames decoded whole so far.
    size_t decodedFrames() const;
    bool waitForDecodedFrames(size_t count, int milliseconds);
    bool waitForEvent(const std::string& pattern, int milliseconds, size_t count = 1);
    std::string events() const { return program_->output(); }

    // Asks for a snapshot (SIGUSR1) and reads it back.
    std::optional<Snapshot> snapshot(int milliseconds = 5000);

private:
    Options options_;
    std::string frameLog_;
    std::string snapshotPath_;
    int port_ = 0;
    std::unique_ptr<ChildProgram> program_;
};

// Runs the Qt event loop until `viewer` has had frames and then none for
// `quietMs`: the host's skip rule stopped sending a still picture.
bool WaitUntilQuiet(const ViewerProgram& viewer, int quietMs, int milliseconds);

// A viewer's service record published for it under a host name of its own
// that resolves to `address`, as a viewer on another machine would be seen.
// (Two viewers on one address would be one viewer to the host, which keys
// them by address.)
class ServiceRecord {
public:
    ServiceRecord(const TestDirectory& directory, const std::string& name, const std::string& address, int port);
    // The daemon took both records.
    bool ready();

private:
    std::unique_ptr<ChildProgram> address_;
    std::unique_ptr<ChildProgram> service_;
};

// The processes of one test. Members go last to first: the host before the
// viewers, the viewers before platformd.
struct TestSystem {
    TestDirectory directory;
    std::unique_ptr<Platformd> platformd;
    std::vector<std::unique_ptr<ServiceRecord>> records;
    std::vector<std::unique_ptr<ViewerProgram>> viewers;
    std::unique_ptr<HostProgram> host;

    // Each reports a test failure when its process does not come up.
    void startPlatformd(const std::string& scene);
    // The host, with every viewer started so far allowed, and `laterViewers`.
    void startHost(int resolutionIndex, const std::vector<std::string>& laterViewers = {});
    // The host with no platformd started for it, which it then starts
    // itself on the socket `socketPath`, with `environment` added.
    void startHostAlone(const std::string& socketPath, int resolutionIndex,
                        const std::map<std::string, std::string>& environment);
    ViewerProgram& addViewer(ViewerProgram::Options options);
    // A viewer on an address of its own, found through a record published
    // for it: to the host, a second device.
    ViewerProgram& addViewerElsewhere(const std::string& name, const std::string& address);

    // Every viewer started so far, and `laterViewers`.
    std::vector<std::string> allowedViewers(const std::vector<std::string>& laterViewers) const;
};

// A name unique to this test process and `what`, for published services.
std::string UniqueName(const std::string& what);

// Peak signal-to-noise ratio in dB over `rows` of the picture against a
// framebuffer-layout reference (blue, green, red, unused in memory), all
// three colour channels. Infinity when they are equal.
struct Rows {
    int first;
    int count;
};
double PictureRowsPsnr(const QImage& picture, const std::vector<uint8_t>& reference, int stride, Rows rows);

// What the synthetic scene `scene` draws for frame `frameNumber` at that size,
// in the framebuffer layout with rows width x 4 + 32 bytes apart.
std::vector<uint8_t> ReferenceFrame(const std::string& scene, int width, int height, uint64_t frameNumber);
