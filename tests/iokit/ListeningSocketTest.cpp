// SPDX-License-Identifier: GPL-3.0-or-later
// Where platformd's socket lives and who may reach it.
#include "FakeKernel.h"
#include "ListeningSocket.h"

#include <IOKit/IOKitLib.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace skervalin::protocol;
using namespace skervalin::server;

namespace {

// Each test gets its own temporary directory as the runtime directory, so sockets land there
// instead of beside those of a platformd the user may be running.
class ListeningSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters in place, so the pattern has to be
        // a writable string.
        std::string pattern = std::filesystem::temp_directory_path() / "skervalin-listen-XXXXXX";
        root = mkdtemp(pattern.data());
        // An unset variable is kept as an empty string, which TearDown turns back into unsetenv.
        saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        unsetenv("SKERVALIN_PLATFORM_SOCKET");
    }
    void TearDown() override
    {
        std::filesystem::remove_all(root);
        if (saved.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        // The first test sets this override, and left in place it would outlive the test in the
        // process environment.
        unsetenv("SKERVALIN_PLATFORM_SOCKET");
    }

    // lstat reports on the path itself and not on what a link points to. The mask drops the file
    // type and keeps the permission, set-id and sticky bits, so a socket with mode 0600 compares
    // equal to 0600. If lstat fails, the zeroed status gives 0, which matches neither expected
    // mode.
    mode_t modeOf(const std::string& path)
    {
        struct stat status{};
        lstat(path.c_str(), &status);
        return status.st_mode & 07777;
    }

    std::string root;
    std::string saved;
};

TEST_F(ListeningSocketTest, DefaultLocationIsAPrivateDirectoryOfTheUser)
{
    SocketLocation location = PlatformSocketLocation();
    EXPECT_EQ(location.privateDirectory, root + "/skervalin");
    EXPECT_EQ(location.path, root + "/skervalin/platformd.sock");

    FakeKernel kernel;
    std::string error;
    auto server = PlatformServer::Create(kernel, location, nullptr, &error);
    ASSERT_TRUE(server) << error;
    server->start();
    EXPECT_EQ(modeOf(location.privateDirectory), 0700u);
    EXPECT_EQ(modeOf(location.path), 0600u);
    // The client finds it there without being told.
    io_service_t service = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(kTestServiceClass));
    EXPECT_NE(service, IO_OBJECT_NULL);
    IOObjectRelease(service);

    server.reset();
    EXPECT_FALSE(std::filesystem::exists(location.path));

    // Without a runtime directory the path is built from the effective user id: user 1000 gets
    // /tmp/skervalin-1000/platformd.sock.
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(PlatformSocketLocation().path, "/tmp/skervalin-" + std::to_string(geteuid()) + "/platformd.sock");
    setenv("SKERVALIN_PLATFORM_SOCKET", "/somewhere/else.sock", 1);
    EXPECT_EQ(PlatformSocketLocation().path, "/somewhere/else.sock");
    // An explicit socket path comes with no private directory, so the field stays empty.
    EXPECT_EQ(PlatformSocketLocation().privateDirectory, "");
}

TEST_F(ListeningSocketTest, RefusesADirectoryOthersCouldChange)
{
    struct Case {
        const char* name;
        // Puts the unwanted thing at the directory's path. The first case calls chmod after mkdir
        // because the umask could have taken bits away from 0755.
        std::function<void(const std::string& directory)> prepare;
    } cases[] = {
        {"open to others", [](const std::string& d) { mkdir(d.c_str(), 0755); chmod(d.c_str(), 0755); }},
        {"a link to elsewhere",
         [this](const std::string& d) {
             // The target is itself private with mode 0700, which leaves the link as the only
             // ground for refusal.
             mkdir((root + "/elsewhere").c_str(), 0700);
             symlink((root + "/elsewhere").c_str(), d.c_str());
         }},
        {"a file", [](const std::string& d) { std::ofstream(d) << "x"; }},
    };
    for (const Case& c : cases) {
        std::string directory = root + "/skervalin";
        // Clears what the previous case left. For a link this removes the link and not its target,
        // and a missing path is no error.
        std::filesystem::remove_all(directory);
        c.prepare(directory);
        std::string error;
        EXPECT_FALSE(ListeningSocket::Create(PlatformSocketLocation(), &error)) << c.name;
        EXPECT_NE(error.find(directory), std::string::npos) << c.name << ": " << error;
    }
}

TEST_F(ListeningSocketTest, TakesOverAStaleSocketButNotALiveOneOrAFile)
{
    std::string path = root + "/platformd.sock";
    SocketLocation location{path, {}};
    std::string error;
    {
        // A daemon that was killed leaves its socket file behind.
        UniqueFd stale(socket(AF_UNIX, SOCK_SEQPACKET, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // bind creates the file and closing the descriptor does not remove it, so after this block
        // the path exists with nobody behind it.
        ASSERT_EQ(bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    auto live = ListeningSocket::Create(location, &error);
    ASSERT_TRUE(live) << error;

    // The first socket is still held in live, so this attempt meets a path that is really in use.
    EXPECT_FALSE(ListeningSocket::Create(location, &error));
    EXPECT_NE(error.find("already serves"), std::string::npos) << error;

    std::string file = root + "/file.sock";
    std::ofstream(file) << "keep me";
    EXPECT_FALSE(ListeningSocket::Create({file, {}}, &error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::exists(file));
}

// A daemon that ends after another took its path must leave the newer
// socket in place.
TEST_F(ListeningSocketTest, RemovesOnlyItsOwnSocket)
{
    std::string path = root + "/platformd.sock";
    std::string error;
    auto older = ListeningSocket::Create({path, {}}, &error);
    ASSERT_TRUE(older) << error;
    // Create refuses a path that is being served, so the file is unlinked first to let a second
    // socket take the same path.
    unlink(path.c_str());
    auto newer = ListeningSocket::Create({path, {}}, &error);
    ASSERT_TRUE(newer) << error;
    // The file at the path now belongs to newer, so older must not go by the name alone when it
    // cleans up.
    older.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
    newer.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
