// The local folder's watcher: which changes post "refreshLocalFilesList",
// that a switch leaves one watch, that a released delegate silences it, that
// a folder it cannot watch is logged and costs nothing, where the folder
// went when it leaves its path, and that a burst of changes posts seldom but
// always once after the last one.

#include <QElapsedTimer>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/local/Directory.h"
#include "app/local/DirectoryMonitor.h"
#include "app/utils/AppNotifications.h"
#include "app/utils/Appwise.h"
#include "xfer/FileReceiveContext.h"

using namespace apptest;
using namespace std::chrono_literals;
using quorvel::Appwise;
using quorvel::DirectoryMonitor;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& content = "x") {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
}

// The inotify descriptors this process holds.
int inotifyDescriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify") ++count;
    }
    return count;
}

enum class Change { create, remove, renameInside, moveIn, moveOut, makeFolder, link };

}  // namespace

Q_DECLARE_METATYPE(Change)

class DirectoryMonitorTest : public QObject {
    Q_OBJECT

    // The posts of "refreshLocalFilesList" on the shared center, and when.
    int posts = 0;
    std::vector<qint64> postedAt;
    std::function<void()> onPost;
    QElapsedTimer clock;
    ostrelcomm::NotificationCenter::Token token = 0;
    std::unique_ptr<QObject> delegate;

private slots:
    void initTestCase() {
        Appwise::installShared(makeAppwise(uniqueSuite("monitor")));
        clock.start();
    }
    void init() {
        DirectoryMonitor::setBurstWindow(0ms);
        posts = 0;
        postedAt.clear();
        onPost = nullptr;
        delegate = std::make_unique<QObject>();
        token = Appwise::shared().notifications()->addObserver(quorvel::kRefreshLocalFilesListNotification,
                                                               [this](const ostrelcomm::Notification&) {
                                                                   ++posts;
                                                                   postedAt.push_back(clock.elapsed());
                                                                   if (onPost) onPost();
                                                               });
    }
    void cleanup() { Appwise::shared().notifications()->removeObserver(token); }

    void eachChangeOfTheEntryListPosts_data() {
        QTest::addColumn<Change>("change");
        QTest::newRow("create") << Change::create;
        QTest::newRow("delete") << Change::remove;
        QTest::newRow("rename inside") << Change::renameInside;
        QTest::newRow("move in") << Change::moveIn;
        QTest::newRow("move out") << Change::moveOut;
        QTest::newRow("make a folder") << Change::makeFolder;
        QTest::newRow("make a link") << Change::link;
    }
    void eachChangeOfTheEntryListPosts() {
        QFETCH(Change, change);
        TemporaryFolder dir;
        const fs::path watched = dir.path() / "watched";
        const fs::path elsewhere = dir.path() / "elsewhere";
        fs::create_directory(watched);
        fs::create_directory(elsewhere);
        writeFile(watched / "inside");
        writeFile(elsewhere / "outside");
        DirectoryMonitor monitor;
        monitor.setDelegate(delegate.get());
        monitor.startMonitoring(watched);
        QVERIFY(monitor.monitoredDirectoryFileDescriptor() >= 0);
        QCOMPARE(monitor.url(), std::optional(watched));

        switch (change) {
            case Change::create: writeFile(watched / "new"); break;
            case Change::remove: fs::remove(watched / "inside"); break;
            case Change::renameInside: fs::rename(watched / "inside", watched / "renamed"); break;
            case Change::moveIn: fs::rename(elsewhere / "outside", watched / "outside"); break;
            case Change::moveOut: fs::rename(watched / "inside", elsewhere / "inside"); break;
            case Change::makeFolder: fs::create_directory(watched / "folder"); break;
            case Change::link: fs::create_symlink("inside", watched / "link"); break;
        }

        QCOMPARE(posts, 0);
        QTRY_COMPARE(posts, 1);
    }

    // An entry's contents or attributes changed in place: its row shows its
    // size and date, so the folder is listed again.
    void writesThatEndAndAttributeChangesPost_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("appended") << "append";
        QTest::newRow("rewritten") << "rewrite";
        QTest::newRow("touched") << "touch";
        QTest::newRow("mode changed") << "chmod";
        QTest::newRow("a folder touched") << "touch folder";
    }
    void writesThatEndAndAttributeChangesPost() {
        QFETCH(QString, change);
        TemporaryFolder dir;
        const fs::path watched = dir.path();
        writeFile(watched / "file", "before");
        fs::create_directory(watched / "sub");
        DirectoryMonitor monitor;
        monitor.setDelegate(delegate.get());
        monitor.startMonitoring(watched);

        if (change == "append") writeFile(watched / "file", "appended");
        if (change == "rewrite") std::ofstream(watched / "file", std::ios::binary | std::ios::trunc) << "after!";
        if (change == "touch") QVERIFY(::utimensat(AT_FDCWD, (watched / "file").c_str(), nullptr, 0) == 0);
        if (change == "chmod") QVERIFY(::chmod((watched / "file").c_str(), 0600) == 0);
        if (change == "touch folder") QVERIFY(::utimensat(AT_FDCWD, (watched / "sub").c_str(), nullptr, 0) == 0);

        QTRY_COMPARE(posts, 1);
    }

    // What shows in no row posts nothing: a file only read, a write still
    // going on, a hidden file written or touched, anything inside a
    // subfolder.
    void changesNoRowShowsPostNothing() {
        TemporaryFolder dir;
        const fs::path watched = dir.path();
        writeFile(watched / "file");
        writeFile(watched / "open");
        writeFile(watched / ".hidden");
        fs::create_directory(watched / "sub");
        DirectoryMonitor monitor;
        monitor.setDelegate(delegate.get());
        monitor.startMonitoring(watched);

        std::ofstream open(watched / "open", std::ios::binary | std::ios::app);
        open << "still writing" << std::flush;
        { std::ifstream(watched / "file").get(); }
        writeFile(watched / ".hidden", "more");
        QVERIFY(::chmod((watched / ".hidden").c_str(), 0600) == 0);
        writeFile(watched / "sub" / "deeper");
        fs::remove(watched / "sub" / "deeper");
        // The hidden file's write and mode change read, and nothing posted.
        QTRY_COMPARE(monitor.eventsRead(), std::uint64_t{2});
        QCOMPARE(posts, 0);
        fs::create_directory(watched / "marker");

        QTRY_COMPARE(posts, 1);
        QCOMPARE(monitor.eventsRead(), std::uint64_t{3});
    }

    // A download writes its temporary file a block at a time, opening and
    // closing it for each: those writes, and its attributes changed, post
    // nothing; its coming and its renaming to the final name do. A file
    // without a name (the system calls it "#<inode>" in its events) posts
    // nothing when it is closed, a file really named so does.
    void writesOfADownloadsTemporaryFilePostNothing() {
        TemporaryFolder dir;
        const fs::path watched = dir.path();
        const std::string temporary =
            std::string("0b5cf3a4-8d1e-4c55-9a0e-3f6c2d7b1e90") + ostrelcomm::FileReceiveContext::kTemporaryExtension;
        writeFile(watched / temporary, "first block");
        writeFile(watched / "#42", "a file so named");
        DirectoryMonitor monitor;
        monitor.setDelegate(delegate.get());
        monitor.startMonitoring(watched);

        // Each write read on its own, as a download's blocks come apart.
        for (std::uint64_t block = 1; block <= 3; ++block) {
            writeFile(watched / temporary, "next block");
            QTRY_COMPARE(monitor.eventsRead(), block);
        }
        QVERIFY(::chmod((watched / temporary).c_str(), 0600) == 0);
        QTRY_COMPARE(monitor.eventsRead(), std::uint64_t{4});
        const int unnamed = ::open(watched.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (unnamed < 0 && (errno == EOPNOTSUPP || errno == EISDIR))
            QSKIP("the test folder's file system has no files without a name");
        QVERIFY(unnamed >= 0);
        QCOMPARE(::write(unnamed, "block", 5), ssize_t{5});
        ::close(unnamed);
        QTRY_COMPARE(monitor.eventsRead(), std::uint64_t{5});
        QCOMPARE(posts, 0);

        writeFile(watched / "#42", "written again");
        QTRY_COMPARE(posts, 1);
        fs::rename(watched / temporary, watched / "downloaded.txt");
        QTRY_COMPARE(posts, 2);
    }

    void switchingLeavesOneWatchOnTheLastFolder() {
        TemporaryFolder dir;
        const fs::path first = dir.path() / "first", second = dir.path() / "second", last = dir.path() / "last";
        for (const auto& folder : {first, second, last}) fs::create_directory(folder);
        const int before = inotifyDescriptors();
        DirectoryMonitor monitor;
        monitor.setDelegate(delegate.get());

        monitor.startMonitoring(first);
        monitor.startMonitoring(second);
        monitor.startMonitoring(last);

        QCOMPARE(inotifyDescriptors(), before + 1);
        QCOMPARE(monitor.url(), std::optional(last));
        writeFile(first / "a");
        writeFile(second / "b");
        fs::create_directory(last / "marker");
        QTRY_COMPARE(posts, 1);
        QCOMPARE(monitor.eventsRead(), std::uint64_t{1});

        monitor.stopMonitoring();
        QCOMPARE(inotifyDescriptors(), before);
        QCOMPARE(monitor.monitoredDirectoryFileDescriptor(), -1);
        QCOMPARE(monitor.url(), std::nullopt);
    }

    void aReleasedDelegateSwallowsEvents() {
        TemporaryFolder dir;
        DirectoryMonitor monitor;
        monitor.setDelegate(delegate.get());
        monitor.startMonitoring(dir.path());

        delegate.reset();
        fs::create_directory(dir.path() / "unseen");
        QTRY_COMPARE(monitor.eventsRead(), std::uint64_t{1});
        QCOMPARE(posts, 0);

        QObject another;
        monitor.setDelegate(&another);
        writeFile(dir.path() / "seen");
        QTRY_COMPARE(posts, 1);
    }

    void aFolderThatCannotBeWatchedIsLoggedAndTheNextStartWorks_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("why");
        QTest::newRow("gone") << "gone" << ENOENT;
        QTest::newRow("a file") << "file" << ENOTDIR;
        QTest::newRow("no permission") << "closed" << EACCES;
    }
    void aFolderThatCannotBeWatchedIsLoggedAndTheNextStartWorks() {
        QFETCH(QString, what);
        QFETCH(int, why);
        if (what == "closed" && ::geteuid() == 0) QSKIP("root may watch every folder");
        TemporaryFolder dir;
        const fs::path target = dir.path() / what.toStdString();
        if (what == "file") writeFile(target);
        if (what == "closed") {
            fs::create_directory(target);
            QVERIFY(::chmod(target.c_str(), 0) == 0);
        }
        const fs::path good = dir.path() / "good";
        fs::create_directory(good);
        const int before = inotifyDescriptors();
        DirectoryMonitor monitor;
        monitor.setDelegate(delegate.get());
        LogCapture log;

        QCOMPARE(monitor.startMonitoring(target), why);

        QCOMPARE(monitor.monitoredDirectoryFileDescriptor(), -1);
        QCOMPARE(inotifyDescriptors(), before);
        const auto lines = log.lines();
        QCOMPARE(lines.size(), std::size_t{1});
        QVERIFY2(lines.front().rfind("Cannot watch " + target.string() + ": ", 0) == 0, lines.front().c_str());

        QCOMPARE(monitor.startMonitoring(good), 0);
        writeFile(good / "new");
        QTRY_COMPARE(posts, 1);
    }

    // Without a handler for it, a folder removed is one more change.
    void theFolderRemovedPostsOnceAndEndsTheWatch() {
        TemporaryFolder dir;
        const fs::path watched = dir.path() / "watched";
        fs::create_directory(watched);
        const int before = inotifyDescriptors();
        DirectoryMonitor monitor;
        monitor.setDelegate(delegate.get());
        monitor.startMonitoring(watched);

        fs::remove(watched);

        QTRY_COMPARE(posts, 1);
        QCOMPARE(monitor.monitoredDirectoryFileDescriptor(), -1);
        QCOMPARE(inotifyDescriptors(), before);
        QCOMPARE(monitor.url(), std::nullopt);
    }

    // The folder watched leaves its path, one way or several ways at once:
    // the handler is told once where it is by then, and the monitor watches
    // it there (a file made in it posts), or, when it is gone, watches
    // nothing more; nothing is posted of where it was. Renamed in its own
    // folder, once or again and again, it is found on any volume (renamed and
    // back before it is read, it never left); moved
    // elsewhere, or with a folder above it, only where it is held (on the
    // home folder's volume here, not on the tmpfs of /dev/shm). Removed, it is
    // gone, also while it is held open, which keeps the system from telling
    // of its removal itself.
    void theFolderLeavingItsPathIsTold_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("held");
        for (const bool held : {true, false}) {
            const auto row = [&](const char* what, const char* change) {
                QTest::addRow("%s, %s", what, held ? "held" : "on another volume") << change << held;
            };
            row("renamed", "rename");
            row("renamed twice", "rename twice");
            row("renamed and back", "rename and back");
            row("moved into another folder", "move");
            row("the folder above renamed", "rename above");
            row("a folder further up moved", "move further up");
            row("removed", "remove");
            row("renamed, then removed", "rename and remove");
        }
    }
    void theFolderLeavingItsPathIsTold() {
        QFETCH(QString, change);
        QFETCH(bool, held);
        const TestVolume volume(held);
        if (volume.base().empty()) QSKIP("no /dev/shm here");
        const fs::path& base = volume.base();
        const fs::path above = base / "up" / "above", watched = above / "watched", elsewhere = base / "elsewhere";
        fs::create_directories(watched);
        fs::create_directory(elsewhere);
        std::vector<std::pair<fs::path, std::optional<fs::path>>> told;
        DirectoryMonitor monitor;
        monitor.setDelegate(delegate.get());
        monitor.setFolderLeftHandler([&](const fs::path& left, const std::optional<fs::path>& now) {
            told.emplace_back(left, now);
        });
        QCOMPARE(monitor.startMonitoring(watched), 0);
        QCOMPARE(monitor.holdsFolder(), held);

        std::optional<fs::path> expected;
        if (change == "rename") {
            expected = above / "renamed";
            fs::rename(watched, *expected);
        } else if (change == "rename twice") {
            expected = above / "again";
            fs::rename(watched, above / "renamed");
            fs::rename(above / "renamed", *expected);
        } else if (change == "rename and back") {
            expected = watched;
            fs::rename(watched, above / "renamed");
            fs::rename(above / "renamed", watched);
        } else if (change == "move") {
            fs::rename(watched, elsewhere / "watched");
            if (held) expected = elsewhere / "watched";
        } else if (change == "rename above") {
            fs::rename(above, base / "up" / "moved");
            if (held) expected = base / "up" / "moved" / "watched";
        } else if (change == "move further up") {
            fs::rename(base / "up", elsewhere / "up");
            if (held) expected = elsewhere / "up" / "above" / "watched";
        } else if (change == "remove") {
            fs::remove(watched);
        } else {
            fs::rename(watched, above / "renamed");
            fs::remove(above / "renamed");
        }

        if (change == "rename and back") {
            // Back where it was by the time it is read: nothing to tell, and
            // the watch goes on.
            writeFile(watched / "made there");
            QTRY_COMPARE(posts, 1);
            QVERIFY(told.empty());
            QCOMPARE(monitor.url(), expected);
            return;
        }
        QTRY_COMPARE(told.size(), std::size_t{1});
        QCOMPARE(told.front().first, watched);
        QCOMPARE(told.front().second, expected);
        QCOMPARE(monitor.url(), expected);
        QCOMPARE(monitor.monitoredDirectoryFileDescriptor() >= 0, expected.has_value());
        QCOMPARE(monitor.holdsFolder(), held && expected.has_value());
        QCOMPARE(posts, 0);
        if (!expected) return;
        writeFile(*expected / "made there");
        QTRY_COMPARE(posts, 1);
        QCOMPARE(told.size(), std::size_t{1});
    }

    // The folder moves again between the event that showed it leaving and
    // the report, which runs a turn of the event loop later: the report tells
    // where it is then, not where it was when the event was read.
    void theReportTellsWhereTheFolderIsWhenItIsTold_data() {
        QTest::addColumn<bool>("held");
        QTest::newRow("held") << true;
        QTest::newRow("on another volume") << false;
    }
    void theReportTellsWhereTheFolderIsWhenItIsTold() {
        QFETCH(bool, held);
        const TestVolume volume(held);
        if (volume.base().empty()) QSKIP("no /dev/shm here");
        const fs::path& base = volume.base();
        fs::create_directory(base / "a");
        std::vector<std::optional<fs::path>> told;
        DirectoryMonitor monitor;
        monitor.setDelegate(delegate.get());
        monitor.setFolderLeftHandler([&](const fs::path&, const std::optional<fs::path>& now) { told.push_back(now); });
        QCOMPARE(monitor.startMonitoring(base / "a"), 0);

        fs::rename(base / "a", base / "b");
        // Read now, told at the next turn.
        monitor.catchUp();
        QCOMPARE(monitor.untold(), std::optional(base / "a"));
        fs::rename(base / "b", base / "c");

        QTRY_COMPARE(told.size(), std::size_t{1});
        QCOMPARE(told.front(), std::optional(base / "c"));
        QCOMPARE(monitor.url(), std::optional(base / "c"));
        QCOMPARE(monitor.untold(), std::nullopt);
    }

    // The main view lists the folder at each post; the listing after the last
    // post holds every file.
    void aBurstPostsAtMostOncePerWindowAndOnceAfterTheLastChange() {
        constexpr int kFiles = 2000;
        constexpr auto kWindow = DirectoryMonitor::kDefaultBurstWindow;
        DirectoryMonitor::setBurstWindow(kWindow);
        TemporaryFolder dir;
        std::size_t listed = 0;
        onPost = [&] { listed = quorvel::Directory(dir.path()).files.size(); };
        DirectoryMonitor monitor;
        monitor.setDelegate(delegate.get());
        monitor.startMonitoring(dir.path());

        const qint64 started = clock.elapsed();
        for (int n = 0; n < kFiles; ++n) {
            writeFile(dir.path() / ("file-" + std::to_string(n)));
            // The monitor reads each change as it comes.
            QCoreApplication::processEvents();
        }
        const qint64 took = clock.elapsed() - started;

        QTRY_COMPARE(listed, std::size_t{kFiles});
        QVERIFY(monitor.eventsRead() >= std::uint64_t{kFiles});
        QVERIFY2(posts <= took / kWindow.count() + 2, qPrintable(QString("%1 posts in %2 ms").arg(posts).arg(took)));
        QVERIFY(posts < kFiles / 10);
        for (std::size_t i = 1; i < postedAt.size(); ++i)
            QVERIFY2(postedAt[i] - postedAt[i - 1] >= kWindow.count() - 1,
                     qPrintable(QString("posts %1 ms apart").arg(postedAt[i] - postedAt[i - 1])));
    }
};

QTEST_MAIN(DirectoryMonitorTest)
#include "DirectoryMonitor_test.moc"
