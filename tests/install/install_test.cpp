// SPDX-License-Identifier: GPL-3.0-or-later
// The installed tree as a user's machine gets it: the files where a desktop
// looks for them, a desktop entry and a user service their validators
// accept, and the installed programs finding each other and the driver from
// their own prefix: the host, started alone, starts platformd and streams
// what a viewer decodes, with the build and source trees out of sight.
#include "InstalledTree.h"

#include "E2eSystem.h"
#include "PictureChecks.h"
#include "PlatformdProbe.h"
#include "avahi_namespace.h"

#include <gtest/gtest.h>

#include <QImage>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>

namespace fs = std::filesystem;

namespace {

bool InCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// The value of `key` in a desktop entry or unit file, "" when absent.
std::string Entry(const std::string& text, const std::string& key)
{
    std::smatch match;
    const std::regex line("(^|\n)" + key + "=([^\n]*)");
    return std::regex_search(text, match, line) ? match[2].str() : "";
}

class Installed : public testing::Test {
protected:
    static void SetUpTestSuite() { tree = std::make_unique<InstalledTree>(); }
    static void TearDownTestSuite() { tree.reset(); }
    void SetUp() override { ASSERT_FALSE(tree->prefix().empty()) << tree->error(); }

    static std::unique_ptr<InstalledTree> tree;
};
std::unique_ptr<InstalledTree> Installed::tree;

TEST_F(Installed, PutsEachFileWhereTheDesktopLooks)
{
    const struct {
        const char* path;
        bool executable;
    } files[] = {
        {"bin/skervalin-host", true},
        {"bin/skervalin-viewer", true},
        {"libexec/skervalin/platformd", true},
        {"share/skervalin/Extensions/SkervalinDriver.kext/Contents/Info.plist", false},
        {"share/applications/com.zerimstudio.Skervalin.desktop", false},
        {"share/metainfo/com.zerimstudio.Skervalin.metainfo.xml", false},
        {"share/icons/hicolor/scalable/apps/com.zerimstudio.Skervalin.svg", false},
        {"share/icons/hicolor/256x256/apps/com.zerimstudio.Skervalin.png", false},
        {"lib/systemd/user/skervalin-platformd.service", false},
        {"share/doc/skervalin/changelog.gz", false},
        {"share/doc/skervalin/README.md", false},
        {"share/doc/skervalin/copyright", false},
        {"share/doc/skervalin/guide.html", false},
        {"share/man/man1/skervalin-host.1.gz", false},
        {"share/man/man1/skervalin-viewer.1.gz", false},
    };
    for (const auto& expected : files) {
        const fs::path file = tree->file(expected.path);
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_EQ(access(file.c_str(), X_OK) == 0, expected.executable) << file;
    }
    // platformd is a helper: not on the user's path.
    EXPECT_FALSE(fs::exists(tree->file("bin/platformd")));

    const QImage icon(QString::fromStdString(tree->file("share/icons/hicolor/256x256/apps/com.zerimstudio.Skervalin.png")));
    EXPECT_EQ(icon.size(), QSize(256, 256));
}

TEST_F(Installed, DesktopEntryValidatesAndNamesInstalledFiles)
{
    const fs::path desktop = tree->file("share/applications/com.zerimstudio.Skervalin.desktop");
    const ProgramRun validate = RunProgram("desktop-file-validate", {desktop.string()});
    EXPECT_EQ(validate.status, 0) << validate.output;
    EXPECT_EQ(validate.output, "") << "hints or warnings";

    const std::string text = ReadWholeFile(desktop);
    EXPECT_TRUE(fs::exists(tree->file("bin/" + Entry(text, "Exec")))) << Entry(text, "Exec");
    EXPECT_TRUE(fs::exists(tree->file("share/icons/hicolor/scalable/apps/" + Entry(text, "Icon") + ".svg")));
    EXPECT_EQ(Entry(text, "Categories"), "Network;RemoteAccess;");
}

TEST_F(Installed, SoftwareCentreEntryValidatesAndTellsThePackagesVersion)
{
    const fs::path metainfo = tree->file("share/metainfo/com.zerimstudio.Skervalin.metainfo.xml");
    const ProgramRun validate = RunProgram("appstreamcli", {"validate", "--no-net", metainfo.string()});
    EXPECT_EQ(validate.status, 0) << validate.output;
    std::smatch release;
    const std::string text = ReadWholeFile(metainfo);
    ASSERT_TRUE(std::regex_search(text, release, std::regex("<release version=\"([^\"]+)\"")));
    EXPECT_EQ(release[1], SKERVALIN_VERSION);
    // The changelog's newest entry is the same version.
    const ProgramRun changelog = RunProgram("gzip", {"-dc", tree->file("share/doc/skervalin/changelog.gz").string()});
    EXPECT_EQ(changelog.output.substr(0, changelog.output.find('\n')),
              std::string("skervalin (") + SKERVALIN_VERSION + ") unstable; urgency=medium");
}

// The guide the window's "Web site" button opens: one HTML page of the
// README's parts for a user, its design notes left out.
TEST_F(Installed, GuideIsTheReadmesUserPartAsHtml)
{
    const std::string guide = ReadWholeFile(tree->file("share/doc/skervalin/guide.html"));
    EXPECT_EQ(guide.substr(0, guide.find('\n')), "<!DOCTYPE html>");
    for (const char* heading : {"<h1>Skervalin</h1>", "<h2>Installing</h2>", "<h3>Using it</h3>",
                                "<h3>The background part</h3>", "<h3>Removing</h3>", "<h2>Using it for real</h2>",
                                "<h2>When something is missing</h2>"})
        EXPECT_NE(guide.find(heading), std::string::npos) << heading;
    EXPECT_EQ(guide.find("Design notes"), std::string::npos);
    EXPECT_EQ(guide.find("```"), std::string::npos) << "code blocks left as Markdown";
    EXPECT_NE(guide.find("</body>\n</html>"), std::string::npos);
}

// The copyright file is in Debian's machine-readable form, its licence is the
// one the software-centre entry names, and that licence's text is there.
TEST_F(Installed, CopyrightFileNamesTheSoftwareCentresLicence)
{
    const std::string copyright = ReadWholeFile(tree->file("share/doc/skervalin/copyright"));
    EXPECT_EQ(copyright.substr(0, copyright.find('\n')),
              "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    std::smatch files;
    ASSERT_TRUE(std::regex_search(copyright, files,
                                  std::regex("\nFiles: \\*\nCopyright: [^\n]+\nLicense: ([^\n]+)\n")))
        << copyright;
    // A stand-alone paragraph gives the licence's text (or where it is).
    EXPECT_NE(copyright.find("\n\nLicense: " + files[1].str() + "\n "), std::string::npos) << copyright;

    std::smatch project;
    const std::string metainfo = ReadWholeFile(tree->file("share/metainfo/com.zerimstudio.Skervalin.metainfo.xml"));
    ASSERT_TRUE(std::regex_search(metainfo, project, std::regex("<project_license>([^<]+)</project_license>")));
    EXPECT_EQ(project[1], files[1]);
}

// Each manual page is for this version, and the viewer's tells every option
// its --help does.
TEST_F(Installed, ManualPagesCoverTheProgramsAndTheViewersOptions)
{
    for (const char* program : {"skervalin-host", "skervalin-viewer"}) {
        const std::string page = std::string("share/man/man1/") + program + ".1.gz";
        const ProgramRun text = RunProgram("gzip", {"-dc", tree->file(page).string()});
        ASSERT_EQ(text.status, 0) << text.output;
        EXPECT_NE(text.output.find(std::string("\"Skervalin ") + SKERVALIN_VERSION + "\""), std::string::npos) << page;
        if (std::string(program) != "skervalin-viewer")
            continue;
        const std::string source = std::regex_replace(text.output, std::regex("\\\\-"), "-");
        const ProgramRun help = RunProgram(tree->file("bin/skervalin-viewer").string(), {"--help"});
        ASSERT_EQ(help.status, 0) << help.output;
        const std::regex option("--[a-z][a-z-]*");
        int options = 0;
        for (std::sregex_iterator it(help.output.begin(), help.output.end(), option), end; it != end; ++it, ++options)
            EXPECT_NE(source.find(it->str()), std::string::npos) << it->str() << " is not in " << page;
        EXPECT_GE(options, 10) << help.output;
    }
}

TEST_F(Installed, UserServiceRunsTheInstalledPlatformdAndVerifies)
{
    const fs::path unit = tree->file("lib/systemd/user/skervalin-platformd.service");
    std::string text = ReadWholeFile(unit);
    const std::string command = (tree->installedPrefix() / "libexec/skervalin/platformd").string();
    EXPECT_EQ(Entry(text, "ExecStart"), command);
    EXPECT_EQ(Entry(text, "Type"), "simple");
    EXPECT_EQ(Entry(text, "Restart"), "on-failure");

    if (access("/usr/bin/systemd-analyze", X_OK) != 0) {
        if (InCi())
            FAIL() << "systemd-analyze is missing (scripts/packages.txt installs systemd)";
        GTEST_SKIP() << "no systemd-analyze on this machine";
    }
    // The verifier checks that ExecStart exists: in a DESTDIR install it lies under the stage.
    TestDirectory scratch;
    const std::string staged = tree->file("libexec/skervalin/platformd").string();
    text.replace(text.find(command), command.size(), staged);
    const std::string copy = scratch.file("skervalin-platformd.service");
    std::ofstream(copy) << text;
    const std::string runtime = scratch.file("runtime");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const ProgramRun verify = RunProgram("/usr/bin/systemd-analyze", {"--user", "verify", copy}, {{"XDG_RUNTIME_DIR", runtime}});
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_EQ(verify.output, "");
}

// Each installed program is run through a script that hides the build and
// source trees under empty folders (a mount namespace of its own, so root
// only), so that a file looked up there is not found. A sanitizer build
// keeps the source tree in sight: its suppression files are read from there.
std::string HiddenTreesRunner(const TestDirectory& directory, const fs::path& program)
{
    if (geteuid() != 0)
        return program.string();
    // The build tree first: inside the source tree it would be hidden already.
    std::vector<std::string> hidden{SKERVALIN_BINARY_DIR};
#ifndef SKERVALIN_SANITIZED
    hidden.push_back(SKERVALIN_SOURCE_DIR);
#endif
    std::string mounts;
    for (const std::string& folder : hidden)
        mounts += "mount -t tmpfs tmpfs \"" + folder + "\" && ";
    const std::string script = directory.file("hidden-" + program.filename().string());
    std::ofstream(script) << "#!/bin/sh\nexec unshare --mount --propagation private sh -c '" << mounts
                          << "exec \"$0\" \"$@\"' '" << program.string() << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST_F(Installed, HostStartsTheInstalledPlatformdAndStreams)
{
    SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
    if (geteuid() != 0) {
        if (InCi())
            FAIL() << "needs root to hide the build and source trees";
        std::fprintf(stderr, "not root: the build and source trees stay in sight of the installed programs\n");
    }
    TestSystem system;
    const ProgramPaths built = E2ePrograms();
    E2ePrograms() = {"", HiddenTreesRunner(system.directory, tree->file("bin/skervalin-host")),
                     HiddenTreesRunner(system.directory, tree->file("bin/skervalin-viewer"))};
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("installed")));
    const std::string socket = system.directory.file("platformd.sock");
    // An explicit scene: the session's own desktop is not the test's to extend.
    system.startHostAlone(socket, 12, {{"SKERVALIN_SCENE", kE2eScene}});
    E2ePrograms() = built;

    ASSERT_TRUE(viewer.waitForDecodedFrames(30, 20000)) << viewer.events() << system.host->log();
    ExpectFramesInOrder(viewer.frames());
    ExpectPictureMatchesTheDisplay(viewer, 1024, 768);

    std::smatch match;
    const std::string log = system.host->log();
    ASSERT_TRUE(std::regex_search(log, match, std::regex("platformd: started as a child of the host \\(pid (\\d+)\\), "
                                                         "serving on (\\S+)")))
        << log;
    EXPECT_EQ(match[2], socket);
    EXPECT_NE(log.find("Open Service."), std::string::npos) << log;

    // The host's platformd goes with the host.
    const pid_t platformd = std::stoi(match[1]);
    const int status = system.host->program().stop();
    EXPECT_TRUE(WIFEXITED(status)) << "the host did not quit on SIGTERM";
#ifndef SKERVALIN_SANITIZED
    // (LeakSanitizer's exit status counts what unloaded GL drivers left.)
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
    EXPECT_FALSE(skervalin::launcher::PlatformdAnswers(socket));
    EXPECT_EQ(kill(platformd, 0), -1);
    if (HasFailure())
        std::fprintf(stderr, "host log:\n%s\n", log.c_str());
}

} // namespace
