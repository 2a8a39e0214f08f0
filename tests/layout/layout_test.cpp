// SPDX-License-Identifier: GPL-3.0-or-later
// How a program finds the prefix it was installed under, and from there
// platformd and the driver bundle; in a build tree, its neighbours there.
#include "InstallLayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using skervalin::layout::ExtensionsDirectory;
using skervalin::layout::InstalledPlatformd;
using skervalin::layout::InstalledPrefix;
using skervalin::layout::PlatformdProgram;

namespace {

// A program's folder, the folder such programs are installed in relative to the prefix, and the
// prefix expected from the two; nullopt stands for a program that is not installed there.
struct PrefixCase {
    const char* name;
    const char* programDirectory;
    const char* installedDirectory;
    std::optional<std::string> prefix;
};

class Prefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(Prefix, IsWhatLiesBeforeTheInstalledFolder)
{
    const PrefixCase& c = GetParam();
    // The installed folder is taken off the end of the program's:
    // "/tmp/stage/usr/libexec/skervalin" without "libexec/skervalin" leaves "/tmp/stage/usr".
    std::optional<fs::path> found = InstalledPrefix(c.programDirectory, c.installedDirectory);
    // `*found` is read just when the comparison fails, because gtest evaluates a streamed message
    // on failure alone; at that point `found` holds a path.
    if (c.prefix)
        EXPECT_EQ(found, fs::path(*c.prefix));
    else
        EXPECT_EQ(found, std::nullopt) << *found;
}

// Whole folder names are compared, so "/usr/xbin" does not end in "bin", and all parts of
// "libexec/skervalin" must match, not just the last. Trailing slashes and ".." are resolved first:
// "/opt/s/lib/../bin" gives "/opt/s". A relative program folder, or an installed folder that is
// absolute or empty, gives no prefix.
INSTANTIATE_TEST_SUITE_P(Cases, Prefix, testing::Values(
    PrefixCase{"usr_bin", "/usr/bin", "bin", "/usr"},
    PrefixCase{"usr_libexec", "/usr/libexec/skervalin", "libexec/skervalin", "/usr"},
    PrefixCase{"staged", "/tmp/stage/usr/libexec/skervalin", "libexec/skervalin", "/tmp/stage/usr"},
    PrefixCase{"trailing_slash", "/opt/s/bin/", "bin", "/opt/s"},
    PrefixCase{"dot_segments", "/opt/s/lib/../bin", "bin", "/opt/s"},
    PrefixCase{"root_prefix", "/bin", "bin", "/"},
    PrefixCase{"folder_ends_alike", "/usr/xbin", "bin", std::nullopt},
    PrefixCase{"only_last_folder_matches", "/usr/lib/skervalin", "libexec/skervalin", std::nullopt},
    PrefixCase{"build_tree", "/home/u/src/build/bin", "libexec/skervalin", std::nullopt},
    PrefixCase{"longer_than_path", "/skervalin", "libexec/skervalin", std::nullopt},
    PrefixCase{"relative_program", "usr/bin", "bin", std::nullopt},
    PrefixCase{"absolute_installed", "/usr/bin", "/usr/bin", std::nullopt},
    PrefixCase{"empty_installed", "/usr/bin", "", std::nullopt}),
    [](const testing::TestParamInfo<PrefixCase>& info) { return std::string(info.param.name); });

class Tree : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's final name over the X's in this buffer, so `root` is taken
        // from it after the call.
        std::string pattern = (fs::temp_directory_path() / "skervalin-layout-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    void touch(const fs::path& file)
    {
        // An ofstream creates the file but not the folders above it.
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "";
    }

    fs::path root;
};

TEST_F(Tree, InstalledProgramsFindTheirFilesUnderThePrefix)
{
    touch(root / "usr/libexec/skervalin/platformd");
    EXPECT_EQ(PlatformdProgram(root / "usr/bin"), root / "usr/libexec/skervalin/platformd");
    EXPECT_EQ(InstalledPlatformd(root / "usr/bin"), root / "usr/libexec/skervalin/platformd");
    // The Extensions folder is not created here: its path follows from the program's folder alone,
    // so a caller cannot take the answer as proof that the folder exists.
    EXPECT_EQ(ExtensionsDirectory(root / "usr/libexec/skervalin"), root / "usr/share/skervalin/Extensions");
}

TEST_F(Tree, BuildTreeProgramsFindTheirNeighbours)
{
    // A build tree's programs lie in a "bin" folder too, with no helpers' folder beside it.
    EXPECT_EQ(PlatformdProgram(root / "build/bin"), root / "build/bin/platformd");
    // "build/bin" ends in "bin" and so looks like an install under "build". The missing
    // libexec/skervalin/platformd there tells the two apart: this function gives nothing, while
    // PlatformdProgram falls back to the program's neighbour.
    EXPECT_EQ(InstalledPlatformd(root / "build/bin"), std::nullopt);
    EXPECT_EQ(ExtensionsDirectory(root / "build/bin"), root / "build/Extensions");
}

} // namespace
