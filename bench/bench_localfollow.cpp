// The window's thread while the local pane follows its folder, 30,000
// entries, renamed by another program: the real main view (offscreen) shows
// the folder, a few rows selected and the current row in the middle of the
// table, scrolled to it; another process renames the folder five times, then
// the folder above it once, each time once the pane has followed the rename
// before (Appwise's local path is the folder's new path, and every row is an
// entry of it), with a pause of 1 s after each follow, as renames by hand
// come seconds apart, in which whatever the follow left to do lands.
//
// Measured on the window's thread, from the first rename to the end of the
// pause after the last follow:
// - its longest stall: the longest gap between two ticks of a 1 ms timer,
//   less the 1 ms; also less the time the thread waited for a processor in
//   that gap;
// - the longest single event (in wall time, and in the processor time it
//   took), its busy time and its processor time.
// Beside them, after each rename, whether and how soon the pane followed,
// and whether the table kept its current row, its selection and its scroll
// position on their entries (by file name: their paths change with the
// folder); how many times its model was reset; and the same window's longest
// stall while left idle for 3 s before the run (on a loaded machine, the
// scheduler's share). Target: longest stall at most 50 ms. A rename the pane
// has not followed once it has shown the same for 10 s is reported with what
// it shows instead, and the run goes on with the next one.
//
// A whole-process run: bench_localfollow [entries] (30,000 by default). The
// folder is made under $TMPDIR (or /tmp) and removed at the end. It must sit
// on the volume of the root or of the home folder: only there does the
// watcher hold the folder open and follow it wherever it is moved (elsewhere
// only to a new name beside it, which leaves the rename of the folder above
// unfollowed).

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTimer>

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "BenchSupport.h"
#include "LocalPane.h"
#include "WindowThread.h"
#include "app/utils/AlertPresenter.h"
#include "app/utils/Appwise.h"
#include "app/window/MainViewController.h"

extern char** environ;

namespace fs = std::filesystem;
using benchsupport::Clock;
using benchsupport::ms;
using quorvel::Appwise;
using quorvel::MainViewController;

namespace {

constexpr int kDefaultEntries = 30000;
constexpr std::size_t kRenames = 5;
constexpr auto kGuard = std::chrono::minutes(3);
// A pane that has shown the same thing this long without following will not
// follow.
constexpr auto kGiveUp = std::chrono::seconds(10);
constexpr auto kPause = std::chrono::seconds(1);
constexpr const char* kParent = "Projects";
constexpr const char* kFolder = "Reports";

bool waitFor(QTimer& checker, const std::function<bool()>& done) {
    return benchsupport::waitFor(checker, done, kGuard);
}

bool sameVolume(const fs::path& a, const char* b) {
    struct stat first {};
    struct stat second {};
    return b != nullptr && ::stat(a.c_str(), &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev;
}

// Another program renames `from` to `to`; the window's loop runs while it
// does. False, with the reason told, when it did not.
bool moveByAnotherProgram(QTimer& checker, const fs::path& from, const fs::path& to) {
    std::string source = from.string();
    std::string target = to.string();
    char mv[] = "mv";
    char endOfOptions[] = "--";
    char* arguments[] = {mv, endOfOptions, source.data(), target.data(), nullptr};
    pid_t child = -1;
    if (const int error = ::posix_spawnp(&child, "mv", nullptr, nullptr, arguments, environ); error != 0) {
        std::fprintf(stderr, "mv could not be started: %s\n", std::strerror(error));
        return false;
    }
    int status = 0;
    pid_t reaped = 0;
    if (!waitFor(checker, [&] { return (reaped = ::waitpid(child, &status, WNOHANG)) != 0; })) {
        std::fprintf(stderr, "mv of %s did not end\n", source.c_str());
        return false;
    }
    if (reaped != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "mv of %s to %s failed\n", source.c_str(), target.c_str());
        return false;
    }
    return true;
}

// Whether every one of the `entries` rows is an entry of `folder`.
bool rowsOf(const quorvel::DirectoryLister::Rows& rows, const fs::path& folder, int entries) {
    if (!rows || rows->size() != static_cast<std::size_t>(entries)) return false;
    const std::string prefix = folder.native() + '/';
    return std::all_of(rows->begin(), rows->end(), [&](const quorvel::Metadata& row) {
        const std::string& url = row.url.native();
        return url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0 &&
               url.find('/', prefix.size()) == std::string::npos;
    });
}

// What the pane shows: its path, the folder of its rows, its path bar's last
// folder and the folder its watcher last started on.
std::string whatPaneShows(const MainViewController& view) {
    const auto& rows = view.directoryItems();
    std::string shows = "the path " + Appwise::shared().localPath().string() + ", ";
    if (!rows || rows->empty())
        shows += "no rows";
    else
        shows += std::to_string(rows->size()) + " rows of " + rows->front().url.parent_path().string();
    const auto& bar = view.localPathView()->items();
    shows += ", the path bar at " + (bar.empty() || !bar.back().url ? std::string("nothing") : *bar.back().url);
    const auto& watched = view.directoryMonitor().url();
    shows += ", the watcher started on " + (watched ? watched->string() : std::string("nothing"));
    return shows;
}

// One rename and how the pane took it.
struct Step {
    std::string what;
    fs::path folder;
    // From the rename's start until the pane was seen to follow; none when
    // it did not.
    std::optional<double> followedMs;
    std::string showsInstead;
    bool pathBar = false;
    benchsupport::TablePlace place;
    int resets = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::max(12, std::atoi(argv[1])) : kDefaultEntries;
    benchsupport::ConfigFolder config("bench-localfollow");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No server: nothing here asks one.
    ::setenv("QUORVEL_SERVER_URL", "https://127.0.0.1:9/v1", 0);
    benchsupport::TimedApplication application(argc, argv);
    Appwise& appwise = Appwise::installShared(std::make_unique<Appwise>(
        "com.quorvel.bench.localfollow", std::make_shared<quorvel::MessageBoxAlertPresenter>()));

    std::printf("making a folder of %d entries...\n", entries);
    std::fflush(stdout);
    const benchsupport::BenchFolder scratch("bench-localfollow");
    std::error_code error;
    // The pane follows the folder by the paths the system gives, which name
    // no symbolic link.
    const fs::path top = scratch.path().empty() ? fs::path() : fs::canonical(scratch.path(), error);
    fs::path parent = top / kParent;
    fs::path folder = parent / kFolder;
    if (top.empty() || !fs::create_directories(folder, error)) {
        std::fprintf(stderr, "no folder for the entries\n");
        return 1;
    }
    if (!sameVolume(top, "/") && !sameVolume(top, QFile::encodeName(QDir::homePath()).constData())) {
        std::fprintf(stderr,
                     "%s is on another volume than the root's or the home folder's, where the pane follows its "
                     "folder only to a new name beside it: set TMPDIR to a folder on one of them\n",
                     top.c_str());
        return 1;
    }
    benchsupport::fillFolder(folder, entries, entries);

    QTimer checker;
    appwise.setLocalPath(folder);
    MainViewController view;
    view.resize(1200, 800);
    view.show();
    auto* table = view.findChild<QTableView*>(QStringLiteral("localFiles"));
    if (!table || !waitFor(checker, [&] { return rowsOf(view.directoryItems(), folder, entries); })) {
        std::fprintf(stderr, "the local table does not show the folder\n");
        return 1;
    }

    benchsupport::selectAroundMiddle(*table);
    QCoreApplication::processEvents();
    const benchsupport::TablePlace place = benchsupport::placeIn(view, *table).names();

    int resets = 0;
    QObject receiver;
    QObject::connect(table->model(), &QAbstractItemModel::modelReset, &receiver, [&] { ++resets; });

    const benchsupport::IdleFloor idle = benchsupport::idleFloor(checker);

    // The folder renamed kRenames times beside itself, then the folder above
    // it once.
    std::vector<Step> steps(kRenames + 1);
    for (std::size_t n = 0; n < kRenames; ++n)
        steps[n].what = "the folder renamed to \"" + std::string(kFolder) + " " + std::to_string(n + 1) + "\"";
    steps[kRenames].what = "the folder above it renamed to \"" + std::string(kParent) + " 2\"";

    benchsupport::StallWatch watchdog;
    const double cpuStart = benchsupport::threadCpuMs();
    const auto start = Clock::now();
    watchdog.start();
    application.measure(true, {watchdog.timer(), &checker});
    bool moved = true;
    for (std::size_t n = 0; n < steps.size() && moved; ++n) {
        Step& step = steps[n];
        const auto renamed = Clock::now();
        if (n < kRenames) {
            const fs::path to = parent / (std::string(kFolder) + " " + std::to_string(n + 1));
            moved = moveByAnotherProgram(checker, folder, to);
            folder = to;
        } else {
            const fs::path to = top / (std::string(kParent) + " 2");
            moved = moveByAnotherProgram(checker, parent, to);
            folder = to / folder.filename();
            parent = to;
        }
        if (!moved) break;
        step.folder = folder;

        // Followed, or the pane shows the same thing for kGiveUp: a row
        // checked once per listing, as a listing is never changed once made.
        const void* checkedRows = nullptr;
        bool rowsAreOfFolder = false;
        fs::path shownPath = appwise.localPath();
        const void* shownRows = view.directoryItems().get();
        auto shownSince = Clock::now();
        bool gaveUp = false;
        const bool ended = waitFor(checker, [&] {
            const fs::path& path = appwise.localPath();
            const auto& rows = view.directoryItems();
            if (path.lexically_normal() == folder) {
                if (rows.get() != checkedRows) {
                    checkedRows = rows.get();
                    rowsAreOfFolder = rowsOf(rows, folder, entries);
                }
                if (rowsAreOfFolder) return true;
            }
            if (path != shownPath || rows.get() != shownRows) {
                shownPath = path;
                shownRows = rows.get();
                shownSince = Clock::now();
            }
            gaveUp = Clock::now() - shownSince > kGiveUp;
            return gaveUp;
        });
        if (ended && !gaveUp)
            step.followedMs = ms(Clock::now() - renamed);
        else
            step.showsInstead = whatPaneShows(view);
        const auto& bar = view.localPathView()->items();
        step.pathBar = !bar.empty() && bar.back().url && *bar.back().url == folder.native();
        step.place = benchsupport::placeIn(view, *table).names();
        step.resets = resets;
        const auto pauseUntil = Clock::now() + kPause;
        (void)waitFor(checker, [&] { return Clock::now() > pauseUntil; });
    }
    const auto total = Clock::now() - start;
    application.measure(false, {});
    watchdog.stop();
    const double cpu = benchsupport::threadCpuMs() - cpuStart;

    int status = moved ? 0 : 1;
    int done = 0;
    int followed = 0;
    for (const Step& step : steps) {
        done += step.folder.empty() ? 0 : 1;
        followed += step.followedMs ? 1 : 0;
    }
    std::printf("a folder of %d entries renamed %d times by another program, the pane following %d of them: "
                "%.1f s\n",
                entries, done, followed, ms(total) / 1e3);
    benchsupport::printWindowThread(application, watchdog, total, cpu, idle);
    const auto yesNo = [](bool yes) { return yes ? "yes" : "no"; };
    // Kept, or what the table has instead.
    const auto currentKept = [&](const benchsupport::TablePlace& now) -> std::string {
        if (now.current == place.current) return "yes";
        return now.current.empty() ? "no (none)" : "no (" + now.current.string() + ")";
    };
    const auto selectionKept = [&](const benchsupport::TablePlace& now) -> std::string {
        if (now.selected == place.selected) return "yes";
        return "no (" + std::to_string(now.selected.size()) + " rows selected)";
    };
    for (const Step& step : steps) {
        if (step.folder.empty()) break;
        if (step.followedMs)
            std::printf("  %s: followed after %.0f ms", step.what.c_str(), *step.followedMs);
        else
            std::printf("  %s: NOT followed", step.what.c_str());
        std::printf("; path bar on it: %s; current row kept: %s; selection kept: %s; scroll position kept: %s; "
                    "%d model resets so far\n",
                    yesNo(step.pathBar), currentKept(step.place).c_str(), selectionKept(step.place).c_str(),
                    yesNo(step.place.scroll == place.scroll), step.resets);
        if (!step.followedMs)
            std::printf("    the folder is at %s; the pane shows %s\n", step.folder.c_str(), step.showsInstead.c_str());
    }
    const benchsupport::TablePlace now = benchsupport::placeIn(view, *table).names();
    std::printf("  the table: %d model resets; current row kept: %s; selection kept: %s; scroll position kept: %s\n",
                resets, currentKept(now).c_str(), selectionKept(now).c_str(), yesNo(now.scroll == place.scroll));
    if (followed < done) {
        std::fprintf(stderr, "the pane did not follow %d of the %d renames\n", done - followed, done);
        status = 1;
    }
    if (watchdog.longestStall() > 50) status = 1;
    return status;
}
