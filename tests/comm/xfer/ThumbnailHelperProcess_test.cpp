// Which thumbnail helper the library starts: the one the environment names,
// else the one installed with the library, else the build tree's copy; and a
// helper that is not there gives no thumbnail and the line that says it
// cannot be started, never a crash.

#include "xfer/ThumbnailHelperProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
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
const fs::path kInstalledLibraryFolder = QUORVEL_TEST_INSTALL_LIBDIR;
const fs::path kInstalledHelper = fs::path(QUORVEL_TEST_HELPER_INSTALL_DIR) / "quorvel-thumbnailer";

void putProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/true", path);
}

struct ChoiceCase {
    std::string label;
    std::optional<std::string> named;
    bool installed = false;  // a helper in the prefix's libexec folder
    bool built = false;      // a helper where the build tree puts it, beside the library
    std::string expected;    // "named", "installed" or "built"
};

TEST(ThumbnailHelperProcessTest, TheVariableThenTheInstalledHelperThenTheBuildTreesCopy) {
    const std::vector<ChoiceCase> cases{
        {"named", "/elsewhere/quorvel-thumbnailer", true, true, "named"},
        {"named_empty", "", true, false, "installed"},
        {"installed", std::nullopt, true, false, "installed"},
        {"installed_before_built", std::nullopt, true, true, "installed"},
        {"built_alone", std::nullopt, false, true, "built"},
        // Nothing there: the installed path, which the failure then names.
        {"neither", std::nullopt, false, false, "installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TempFolder prefix;
        const fs::path libraryFolder = prefix.path() / kInstalledLibraryFolder;
        fs::create_directories(libraryFolder);
        const fs::path installed = prefix.path() / kInstalledHelper;
        const fs::path built = (libraryFolder / fs::relative(kBuiltHelper, kBuiltLibraryFolder)).lexically_normal();
        if (c.installed) putProgram(installed);
        if (c.built) putProgram(built);
        const fs::path expected = c.expected == "named" ? fs::path(*c.named) : c.expected == "built" ? built : installed;
        const auto runnable = [](const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; };
        EXPECT_EQ(ThumbnailHelperProcess::choose(c.named ? c.named->c_str() : nullptr, {libraryFolder}, runnable),
                  ThumbnailHelperProcess::Choice{expected});
    }
}

// The tests run the library from the build tree, with the helper built in it.
TEST(ThumbnailHelperProcessTest, ALibraryInTheBuildTreeStartsTheHelperBuiltThere) {
    ASSERT_EQ(std::getenv("QUORVEL_THUMBNAILER"), nullptr);
    EXPECT_EQ(ThumbnailHelperProcess::program().program, fs::canonical(kBuiltHelper));
}

// An unknown library folder never leads to a path under the working folder.
TEST(ThumbnailHelperProcessTest, NoLibraryFolderChoosesNoProgram) {
    EXPECT_EQ(ThumbnailHelperProcess::choose(nullptr, {}, [](const fs::path&) { return true; }).program, fs::path());
}

// In a process of its own, where the helper is chosen once for good.
bool nothingMadeWithAMissingHelper() {
    ::setenv("QUORVEL_THUMBNAILER", "/nonexistent/quorvel-thumbnailer", 1);
    const TempFolder folder;
    twoColourPicture(folder.file("small.png"), 64, 32);
    const auto file = RegularFile::open(folder.file("small.png"));
    if (!file) return false;
    const SystemLogCapture log;
    const ThumbnailResult result = ThumbnailChild().make(*file, ThumbnailKind::image);
    for (const auto& line : log.lines()) std::cerr << line << '\n';
    return result == ThumbnailResult{} && log.lines().size() == 1;
}

TEST(ThumbnailHelperProcessTest, AMissingHelperGivesNoThumbnailAndSaysItCannotBeStarted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(nothingMadeWithAMissingHelper() ? 0 : 1), ::testing::ExitedWithCode(0),
                "the thumbnail helper /nonexistent/quorvel-thumbnailer cannot be started \\(No such file or "
                "directory\\)");
}

}  // namespace
}  // namespace ostrelcomm
