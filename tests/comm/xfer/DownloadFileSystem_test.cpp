// The download's local side on a real file system: names made safe, a
// temporary file of each download's own, without a name where it can be,
// that takes nothing in its way and outlives no download, writes at their
// offset and their reasons, and the move of that very file that never
// replaces what is there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ByteCount.h"
#include "xfer/DownloadFileSystem.h"
#include "xfer/DownloadTemporaryFile.h"
#include "support/TemporaryFileWays.h"
#include "xfer/SafeLocalFileName.h"

namespace ostrelcomm {
namespace {

namespace fs = std::filesystem;
using testsupport::NamedTemporaryFiles;
using testsupport::unnamedFilesIn;
using Written = DownloadTemporaryFile::Written;

struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "dlfs-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }

TEST(SafeLocalFileName, KeepsEveryNameToOneEntryOfTheFolder) {
    const std::string id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    const struct {
        std::string name;
        std::string safe;
    } cases[] = {
        {"report.pdf", "report.pdf"},   {"../x", ".._x"},      {"../../x", ".._.._x"}, {"a/b", "a_b"},
        {"/etc/x", "_etc_x"},           {"", id},              {".", id},              {"..", id},
        {std::string("x\0y", 3), "x_y"}, {"...", "..."},       {".hidden", ".hidden"}, {"/", "_"},
        {"é 😀.txt", "é 😀.txt"},
    };
    for (const auto& c : cases) {
        const std::string safe = safeLocalFileName(c.name, id);
        EXPECT_EQ(safe, c.safe) << c.name;
        EXPECT_EQ((fs::path("/dest") / safe).parent_path(), fs::path("/dest")) << c.name;
    }
}

// The identifier that stands in for an unusable name comes from the same
// listing: only a UUID text is taken as it is.
TEST(SafeLocalFileName, AnIdentifierStandsInForTheNameOnlyWhenItIsAUuid) {
    const std::string id = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    const struct {
        std::string fallback;
        std::string safe;
    } cases[] = {
        {id, id},
        {"..", kUnnamedLocalItem},
        {"../x", kUnnamedLocalItem},
        {"a/b", kUnnamedLocalItem},
        {"", kUnnamedLocalItem},
        {".", kUnnamedLocalItem},
        {"/etc", kUnnamedLocalItem},
        {std::string("../") + id, kUnnamedLocalItem},
    };
    for (const std::string name : {"", ".", ".."}) {
        for (const auto& c : cases) {
            const std::string safe = safeLocalFileName(name, c.fallback);
            EXPECT_EQ(safe, c.safe) << "name \"" << name << "\", identifier \"" << c.fallback << "\"";
            EXPECT_EQ((fs::path("/dest") / safe).lexically_normal().parent_path(), fs::path("/dest")) << c.fallback;
        }
    }
}

TEST(ByteCount, WritesDecimalUnitsAsPeopleReadThem) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},       {1, "1 byte"},           {999, "999 bytes"},       {1000, "1 KB"},
        {1499, "1 KB"},       {1500, "2 KB"},          {999'499, "999 KB"},      {999'500, "1 MB"},
        {4'194'304, "4.2 MB"}, {1'073'741'824, "1.07 GB"}, {1'500'000'000, "1.5 GB"}, {18'446'744'073'709'551'615u, "18.45 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(byteCountText(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(byteCountText(std::int64_t{-2000}), "-2 KB");
}

// What the file holds, read through a descriptor of its own.
std::string contents(const DownloadTemporaryFile& file) {
    const int fd = file.descriptorForWriting();
    std::string read(64, '\0');
    const ssize_t length = ::pread(fd, read.data(), read.size(), 0);
    ::close(fd);
    read.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return read;
}

mode_t modeOf(const fs::path& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Where the file system allows it (the disk the tests run on, and tmpfs),
// the file has no name until it is moved into place: the folder shows
// nothing of it while it is written, nor after it is let go, and then holds
// the whole file under its name alone, with the mode any new file gets.
TEST(DownloadTemporaryFile, WhereTheFileSystemAllowsItTheFileHasNoNameUntilItIsWhole) {
    const mode_t umask = ::umask(022);
    ::umask(umask);
    Folder disk;
    for (const fs::path& root : {disk.path, fs::path("/dev/shm")}) {
        SCOPED_TRACE(root.string());
        if (!fs::is_directory(root) || !unnamedFilesIn(root))
            GTEST_SKIP() << root << " is missing or has no files without a name on this machine";
        std::string pattern = (root / "dlfs-unnamed-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        const fs::path folder = pattern;
        {
            auto made = DownloadTemporaryFile::create(DownloadFolder::open(folder), "item", ".OstrelDownload");
            ASSERT_TRUE(made);
            EXPECT_EQ(made->name(), std::nullopt);
            EXPECT_EQ(DownloadFileSystem::writeAtAndClose(made->descriptorForWriting(), asBytes("whole"), 0), 0);
            EXPECT_TRUE(fs::is_empty(folder));
            auto dropped = DownloadTemporaryFile::create(DownloadFolder::open(folder), "item", ".OstrelDownload");
            ASSERT_TRUE(dropped);
            EXPECT_EQ(DownloadFileSystem::writeAtAndClose(dropped->descriptorForWriting(), asBytes("part"), 0), 0);
            dropped.reset();

            auto moved = made->moveToFreeName("file.txt");
            ASSERT_TRUE(std::holds_alternative<Written>(moved)) << std::get<std::string>(moved);
            EXPECT_EQ(std::get<Written>(moved), folder / "file.txt");
        }
        EXPECT_EQ(text(folder / "file.txt"), "whole");
        EXPECT_EQ(modeOf(folder / "file.txt"), 0666 & ~umask);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
        fs::remove_all(folder);
    }
}

// Where it does not, two files of one item in one folder are two files,
// each with a name of its own; what lies at names they could take that is
// not a dead download's own file (a link, a file of another item, another
// user's) is left as it was. A dead download's file is removed by the next
// one, a live one's never: its lock tells them apart.
TEST(DownloadTemporaryFile, ANamedFileTakesNothingInItsWayAndOutlivesNoDownload) {
    NamedTemporaryFiles named;
    Folder folder;
    const fs::path outside = folder.path / "outside";
    put(outside, "keep");
    fs::create_symlink(outside, folder.path / "item.0123456789ab.OstrelDownload");
    put(folder.path / "item.OstrelDownload", "older name");
    put(folder.path / "other.0123456789ab.OstrelDownload", "another item's");
    put(folder.path / "item.0123456789AB.OstrelDownload", "not one of ours");
    put(folder.path / "item.aaaaaaaaaaaa.OstrelDownload", "a dead download's");

    auto first = DownloadTemporaryFile::create(DownloadFolder::open(folder.path), "item", ".OstrelDownload");
    auto second = DownloadTemporaryFile::create(DownloadFolder::open(folder.path), "item", ".OstrelDownload");
    ASSERT_TRUE(first && second && first->name() && second->name());
    EXPECT_NE(first->name(), second->name());
    for (const auto* made : {&*first, &*second}) {
        const std::string name = *made->name();
        EXPECT_TRUE(name.starts_with("item.") && name.ends_with(".OstrelDownload")) << name;
        EXPECT_EQ(name.size(), std::string("item.0123456789ab.OstrelDownload").size()) << name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.path / name)));
        EXPECT_EQ(fs::file_size(folder.path / name), 0u);
    }
    EXPECT_EQ(text(outside), "keep");
    EXPECT_TRUE(fs::is_symlink(folder.path / "item.0123456789ab.OstrelDownload"));
    EXPECT_FALSE(fs::exists(folder.path / "item.aaaaaaaaaaaa.OstrelDownload"));
    EXPECT_EQ(text(folder.path / "item.OstrelDownload"), "older name");
    EXPECT_EQ(text(folder.path / "other.0123456789ab.OstrelDownload"), "another item's");
    EXPECT_EQ(text(folder.path / "item.0123456789AB.OstrelDownload"), "not one of ours");

    // Let go with its owner; the other one, held, is still there after a
    // third download of the item has started.
    const fs::path firstPath = folder.path / *first->name();
    first.reset();
    EXPECT_FALSE(fs::exists(firstPath));
    auto third = DownloadTemporaryFile::create(DownloadFolder::open(folder.path), "item", ".OstrelDownload");
    ASSERT_TRUE(third);
    EXPECT_TRUE(fs::exists(folder.path / *second->name()));
    EXPECT_FALSE(DownloadTemporaryFile::create(DownloadFolder::open(folder.path / "missing"), "item", ".OstrelDownload"));
}

// Writes through descriptors of the file land at their offset; a write the
// system refuses says why.
TEST(DownloadTemporaryFile, WritesLandAtTheirOffsetAndARefusedOneSaysWhy) {
    Folder folder;
    auto made = DownloadTemporaryFile::create(DownloadFolder::open(folder.path), "item", ".OstrelDownload");
    ASSERT_TRUE(made);
    EXPECT_EQ(DownloadFileSystem::writeAtAndClose(made->descriptorForWriting(), asBytes("world"), 5), 0);
    EXPECT_EQ(DownloadFileSystem::writeAtAndClose(made->descriptorForWriting(), asBytes("hello"), 0), 0);
    EXPECT_EQ(contents(*made), "helloworld");

    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(DownloadFileSystem::writeAtAndClose(full, asBytes("hello"), 0), ENOSPC);
    const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    EXPECT_EQ(DownloadFileSystem::writeAtAndClose(readOnly, asBytes("hello"), 0), EBADF);
    EXPECT_EQ(contents(*made), "helloworld");
}

// The move places the very file written and never replaces what is at the
// name it takes, whichever way the file was made; once moved, a temporary
// name goes. A file found at the temporary name in place of the one written
// is never moved into place.
TEST(DownloadTemporaryFile, TheMovePlacesTheFileWrittenAndNeverReplacesATarget) {
    Folder folder;
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "without a name" : "named");
        if (unnamed && !unnamedFilesIn(folder.path)) continue;
        NamedTemporaryFiles way(!unnamed);
        for (const auto& entry : fs::directory_iterator(folder.path)) fs::remove_all(entry.path());
        const fs::path to = folder.path / "to";
        put(to, "made meanwhile");
        fs::create_symlink(folder.path / "nowhere", folder.path / "to (1).");

        auto made = DownloadTemporaryFile::create(DownloadFolder::open(folder.path), "item", ".OstrelDownload");
        ASSERT_TRUE(made);
        EXPECT_EQ(made->name().has_value(), !unnamed);
        EXPECT_EQ(DownloadFileSystem::writeAtAndClose(made->descriptorForWriting(), asBytes("mine"), 0), 0);
        auto moved = made->moveToFreeName("to");
        ASSERT_TRUE(std::holds_alternative<Written>(moved)) << std::get<std::string>(moved);
        EXPECT_EQ(std::get<Written>(moved), folder.path / "to (2).");
        EXPECT_EQ(text(folder.path / "to (2)."), "mine");
        EXPECT_EQ(text(to), "made meanwhile");
        EXPECT_TRUE(fs::is_symlink(folder.path / "to (1)."));
        made.reset();
        EXPECT_EQ(text(folder.path / "to (2)."), "mine");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 3);

        if (!unnamed) {
            auto replaced = DownloadTemporaryFile::create(DownloadFolder::open(folder.path), "item", ".OstrelDownload");
            ASSERT_TRUE(replaced && replaced->name());
            const fs::path other = folder.path / *replaced->name();
            put(folder.path / "other", "not mine");
            fs::rename(folder.path / "other", other);
            EXPECT_TRUE(std::holds_alternative<std::string>(replaced->moveToFreeName("replaced")));
            EXPECT_FALSE(fs::exists(folder.path / "replaced"));
            replaced.reset();
            EXPECT_EQ(text(other), "not mine");
        }
    }
}

TEST(DownloadFileSystem, TheMoveNeverReplacesATargetThatAppearedMeanwhile) {
    Folder folder;
    const fs::path from = folder.path / "from";
    const fs::path to = folder.path / "to";
    put(from, "new");
    put(to, "made meanwhile");
    const int held = ::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    EXPECT_EQ(DownloadFileSystem::moveWithoutReplacing(held, "from", "to"), EEXIST);
    EXPECT_EQ(text(to), "made meanwhile");
    EXPECT_EQ(text(from), "new");

    fs::remove(to);
    fs::create_symlink(folder.path / "nowhere", to);
    EXPECT_EQ(DownloadFileSystem::moveWithoutReplacing(held, "from", "to"), EEXIST);
    fs::remove(to);
    EXPECT_EQ(DownloadFileSystem::moveWithoutReplacing(held, "from", "to"), 0);
    EXPECT_EQ(text(to), "new");
    ::close(held);
}

TEST(DownloadFileSystem, TheFolderIsMadeWithItsParentsAndAFileInTheWayIsAnError) {
    Folder folder;
    EXPECT_FALSE(DownloadFileSystem::createFolder(folder.path / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(folder.path / "a" / "b" / "c"));
    EXPECT_FALSE(DownloadFileSystem::createFolder(folder.path / "a"));
    put(folder.path / "file", "x");
    EXPECT_TRUE(DownloadFileSystem::createFolder(folder.path / "file"));
    const int held = ::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(DownloadFileSystem::statvfsCapacity(held).available);
    ::close(held);
    EXPECT_TRUE(DownloadFileSystem::statvfsCapacity(-1).error);
}

}  // namespace
}  // namespace ostrelcomm
