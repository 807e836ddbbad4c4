// Which thumbnail helper the library starts: the one the environment names by
// an absolute path, else the one installed with the library, or the build
// tree's copy for the library that tree built; and a helper that is not there
// gives no thumbnail and the line that says it cannot be started, never a
// crash.

#include "xfer/ThumbnailHelperProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/MediaFixtures.h"
#include "xfer/ThumbnailChild.h"

namespace ostrelcomm {
namespace {

namespace fs = std::filesystem;
using namespace testsupport;

// Where the build tree made the library and the helper, and where an
// install puts them under its prefix.
const fs::path kBuiltLibraryFolder = QUORVEL_TEST_LIBRARY_FOLDER;
const fs::path kBuiltHelper = QUORVEL_TEST_HELPER;
const fs::path kPrefix = "/opt/prefix";
const fs::path kInstalledLibraryFolder = kPrefix / QUORVEL_TEST_LIBRARY_INSTALL_DIR;
const fs::path kInstalledHelper = kPrefix / QUORVEL_TEST_HELPER_INSTALL_DIR / "quorvel-thumbnailer";

TEST(ThumbnailHelperProcessTest, AnAbsoluteVariableElseTheInstalledHelperElseTheBuildTreesCopyFromTheBuildTree) {
    using Place = ThumbnailHelperProcess::Place;
    using Choice = ThumbnailHelperProcess::Choice;
    const Place installed{kInstalledLibraryFolder, false};
    const Place buildTree{kBuiltLibraryFolder, true};
    struct Case {
        std::string label;
        const char* named;
        Place place;
        Choice expected;
    };
    const std::vector<Case> cases{
        {"absolute variable", "/elsewhere/quorvel-thumbnailer", installed, {"/elsewhere/quorvel-thumbnailer", ""}},
        {"absolute variable from the build tree", "/elsewhere/quorvel-thumbnailer", buildTree,
         {"/elsewhere/quorvel-thumbnailer", ""}},
        {"empty variable", "", installed, {kInstalledHelper, ""}},
        // Never found again from the working folder at each start.
        {"relative variable", "helpers/quorvel-thumbnailer", installed,
         {"", "the thumbnail helper helpers/quorvel-thumbnailer cannot be started (its path is not absolute)"}},
        {"bare name", "quorvel-thumbnailer", buildTree,
         {"", "the thumbnail helper quorvel-thumbnailer cannot be started (its path is not absolute)"}},
        {"installed library", nullptr, installed, {kInstalledHelper, ""}},
        {"library in its build tree", nullptr, buildTree, {kBuiltHelper.lexically_normal(), ""}},
        {"library's folder unknown", nullptr, {},
         {"", "the thumbnail helper " + (fs::path(QUORVEL_TEST_HELPER_INSTALL_DIR) / "quorvel-thumbnailer").string() +
                  " cannot be started (the folder of the library that looks for it is unknown)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Choice chosen = ThumbnailHelperProcess::choose(c.named, c.place);
        EXPECT_EQ(chosen.program, c.expected.program);
        EXPECT_EQ(chosen.whyNot, c.expected.whyNot);
    }
}

// The tests run the library from the build tree, with the helper built in it.
TEST(ThumbnailHelperProcessTest, ALibraryInTheBuildTreeStartsTheHelperBuiltThere) {
    ASSERT_EQ(std::getenv("QUORVEL_THUMBNAILER"), nullptr);
    EXPECT_EQ(ThumbnailHelperProcess::program().program, fs::canonical(kBuiltHelper));
}

// In a process of its own, where the helper is chosen once for good: the
// variable names the helper, and the process works in a folder that holds a
// working helper at helpers/quorvel-thumbnailer.
bool nothingMadeWithTheHelperNamed(const char* named) {
    const TempFolder folder;
    fs::create_directories(folder.file("helpers"));
    fs::copy_file(kBuiltHelper, folder.file("helpers") / "quorvel-thumbnailer");
    if (::chdir(folder.path().c_str()) != 0) return false;
    ::setenv("QUORVEL_THUMBNAILER", named, 1);
    twoColourPicture(folder.file("small.png"), 64, 32);
    const auto file = RegularFile::open(folder.file("small.png"));
    if (!file) return false;
    const SystemLogCapture log;
    const ThumbnailResult result = ThumbnailChild().make(*file, ThumbnailKind::image);
    for (const auto& line : log.lines()) std::cerr << line << '\n';
    return result == ThumbnailResult{} && log.lines().size() == 1;
}

TEST(ThumbnailHelperProcessTest, AHelperThatCannotStartOrIsRefusedGivesNoThumbnailAndSaysItCannotBeStarted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* named;
        const char* line;
    };
    const Case cases[] = {
        {"/nonexistent/quorvel-thumbnailer",
         "the thumbnail helper /nonexistent/quorvel-thumbnailer cannot be started \\(No such file or directory\\)"},
        // Never started from the working folder, though one is there.
        {"helpers/quorvel-thumbnailer",
         "the thumbnail helper helpers/quorvel-thumbnailer cannot be started \\(its path is not absolute\\)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        EXPECT_EXIT(std::exit(nothingMadeWithTheHelperNamed(c.named) ? 0 : 1), ::testing::ExitedWithCode(0), c.line);
    }
}

}  // namespace
}  // namespace ostrelcomm
