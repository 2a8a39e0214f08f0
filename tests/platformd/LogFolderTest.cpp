// SPDX-License-Identifier: GPL-3.0-or-later
// platformd's log lives only in its private folder, which it makes and checks
// before it writes a line: the first start keeps its log there, the drivers'
// debug lines go to it and not to the session's error log, and a folder that
// another user made, that others may enter or that is a link gets none of
// our lines while platformd refuses to serve, saying why.
#include "ChildProgram.h"
#include "E2eSystem.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

class LogFolder : public testing::Test {
protected:
    static void SetUpTestSuite() { EnsureQtApplication(); }

    // platformd at its default place, in the runtime folder of the test.
    std::unique_ptr<ChildProgram> start()
    {
        return std::make_unique<ChildProgram>(E2ePrograms().platformd, std::vector<std::string>{},
                                              std::map<std::string, std::string>{
                                                  {"XDG_RUNTIME_DIR", runtime.path()},
                                                  {"SKERVALIN_PLATFORM_SOCKET", ""},
                                                  {"SKERVALIN_SCENE", "synthetic:static"},
                                                  {"SKERVALIN_PLATFORM_TEST_DISPLAY", ""},
                                              },
                                              outputs.file("platformd"));
    }

    static fs::perms modeOf(const std::string& path) { return fs::symlink_status(path).permissions(); }

    TestDirectory runtime;
    TestDirectory outputs;  // its standard output and error, away from the folder under test
    const std::string folder = runtime.file("skervalin");
};

TEST_F(LogFolder, TheFirstStartMakesThePrivateFolderAndKeepsItsLogThere)
{
    std::unique_ptr<ChildProgram> platformd = start();
    ASSERT_TRUE(WaitForErrors(*platformd, "platformd: serving on " + folder + "/platformd.sock", 10000))
        << platformd->errors();
    EXPECT_EQ(modeOf(folder), fs::perms::owner_all);
    const std::string log = folder + "/platformd.log";
    EXPECT_EQ(modeOf(log), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(platformd->stop(), 0);

    // From its first line to its last, with the drivers' lines between.
    const std::string text = ReadWholeFile(log);
    EXPECT_TRUE(text.starts_with("platformd: starting\n")) << text;
    EXPECT_TRUE(text.ends_with("platformd: stopped\n")) << text;
    EXPECT_EQ(MatchingLines(text, "^platformd: scene synthetic:static: SKERVALIN_SCENE chose it$").size(), 1u) << text;
    EXPECT_GE(MatchingLines(text, "^SkervalinFrameBuffer: ").size(), 10u) << text;
    // The session's error log gets platformd's own lines only.
    const std::string errors = platformd->errors();
    EXPECT_EQ(MatchingLines(errors, "^platformd: scene synthetic:static").size(), 1u) << errors;
    EXPECT_EQ(MatchingLines(errors, "^platformd: stopped$").size(), 1u) << errors;
    EXPECT_EQ(MatchingLines(errors, "SkervalinFrameBuffer").size(), 0u) << errors;
}

TEST_F(LogFolder, AFolderOthersCouldChangeGetsNoneOfOurLines)
{
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;  // only root can give a folder to someone else
        std::function<void()> prepare;
    };
    const std::string elsewhere = runtime.file("elsewhere");
    const Case cases[] = {
        {"made by another user, open to all", true,
         [&] {
             ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
             ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
             ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0) << std::strerror(errno);
         }},
        {"ours, open to all", false,
         [&] {
             ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
             ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
         }},
        {"ours, readable by the group", false, [&] { ASSERT_EQ(mkdir(folder.c_str(), 0750), 0); }},
        {"a link to a private folder", false,
         [&] {
             ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            const char* ci = std::getenv("CI");
            if (ci && std::strcmp(ci, "true") == 0)
                ADD_FAILURE() << "CI=true but not root: cannot make a folder of another user";
            continue;
        }
        fs::remove_all(folder);
        fs::remove_all(elsewhere);
        c.prepare();
        ASSERT_FALSE(HasFatalFailure());

        std::unique_ptr<ChildProgram> platformd = start();
        ASSERT_TRUE(WaitUntil([&] { return !platformd->running(); }, 10000)) << platformd->errors();
        EXPECT_TRUE(WIFEXITED(platformd->status()) && WEXITSTATUS(platformd->status()) == 1) << platformd->ending();
        EXPECT_EQ(platformd->errors(),
                  "platformd: cannot serve: " + folder + " is not a directory of this user closed to others\n");
        // Nothing of ours in it: no log, no socket.
        const std::string inside = fs::is_symlink(folder) ? elsewhere : folder;
        EXPECT_TRUE(fs::is_empty(inside)) << fs::directory_iterator(inside)->path();
    }
}

} // namespace
