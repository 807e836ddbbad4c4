// The window's thread while the user picks a large folder for upload: a
// folder of 100,000 small files (100 folders of 1,000) selected in the main
// view's local table and sent, as the toolbar's upload does. A timer on the
// window's thread ticks every millisecond from just before the pick until the
// run has started and ended (no server answers here, so the run's first
// listing fails and the run ends in error: what is measured is the pick, not
// the upload); the longest gap between two ticks is the longest the window
// stood still. Beside it, how long the pick's own call took and how long the
// folder's walk took from the pick until the whole folder was in the
// uploader's list. Target: the longest stall at most 50 ms.
//
// A whole-process run: bench_uploadpick [rounds] (5 by default). The folder
// is made under $TMPDIR (or /tmp) and removed at the end.

#include "BenchSupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/local/Directory.h"
#include "app/utils/AlertPresenter.h"
#include "app/utils/Appwise.h"
#include "app/window/MainViewController.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorvel::Appwise;
using quorvel::MainViewController;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr std::int64_t kFileSize = 16;
constexpr auto kGuard = std::chrono::minutes(2);

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The picked folder's parent, made once and removed at the end.
class Tree {
public:
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "bench-uploadpick-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        root_ = pattern;
        const std::string content(kFileSize, 'x');
        for (int f = 0; f < kFolders; ++f) {
            const fs::path folder = picked() / ("Folder " + std::to_string(f));
            fs::create_directories(folder);
            for (int n = 0; n < kFilesPerFolder; ++n)
                std::ofstream(folder / ("file-" + std::to_string(n) + ".txt"), std::ios::binary) << content;
        }
    }
    ~Tree() {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    bool valid() const { return !root_.empty(); }
    const fs::path& root() const { return root_; }
    fs::path picked() const { return root_ / "Picked"; }

private:
    fs::path root_;
};

struct Round {
    double longestStall = 0;
    // When the longest stall ended, from the pick.
    double stallAt = 0;
    double pickCall = 0;
    double walk = -1;
    bool ended = false;
};

// One pick of the folder, measured on the window's thread.
Round pickOnce(MainViewController& view) {
    Appwise& appwise = Appwise::shared();
    constexpr std::int64_t expected = std::int64_t{kFolders} * kFilesPerFolder * kFileSize;
    Round round;
    Clock::time_point lastTick = Clock::now();
    Clock::time_point picked{};
    Clock::time_point walked{};
    bool started = false;
    const Clock::time_point deadline = Clock::now() + kGuard;

    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (ms(now - lastTick) > round.longestStall) {
            round.longestStall = ms(now - lastTick);
            round.stallAt = picked == Clock::time_point{} ? 0 : ms(now - picked);
        }
        lastTick = now;
        if (now > deadline) return loop.quit();
        if (picked == Clock::time_point{}) return;
        if (walked == Clock::time_point{} && view.multipleLocalToRemote()->bytesToSend() == expected) walked = now;
        if (appwise.fileXferInProgress()) started = true;
        // The run has reported its end, and the window has drawn it.
        if (walked != Clock::time_point{} && started && !appwise.fileXferInProgress() &&
            view.multipleLocalToRemote()->isIdle()) {
            round.ended = true;
            loop.quit();
        }
    });
    QTimer::singleShot(20, [&] {
        const Clock::time_point before = Clock::now();
        view.sendLocalItemsToRemote();
        // The run may have ended before the next tick: refused at once.
        started = appwise.fileXferInProgress();
        picked = Clock::now();
        round.pickCall = ms(picked - before);
        if (view.multipleLocalToRemote()->bytesToSend() == expected) walked = picked;
        picked = before;
    });
    lastTick = Clock::now();
    ticker.start();
    loop.exec();
    ticker.stop();
    if (walked != Clock::time_point{}) round.walk = ms(walked - picked);
    return round;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    benchsupport::ConfigFolder config("bench-uploadpick");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No server: the run's first request is refused at once.
    ::setenv("QUORVEL_SERVER_URL", "https://127.0.0.1:9/v1", 0);
    QApplication application(argc, argv);
    Appwise::installShared(std::make_unique<Appwise>("com.quorvel.bench.uploadpick",
                                                     std::make_shared<quorvel::MessageBoxAlertPresenter>()));

    std::printf("making %d folders of %d files...\n", kFolders, kFilesPerFolder);
    std::fflush(stdout);
    const Tree tree;
    if (!tree.valid()) {
        std::fprintf(stderr, "no folder for the files\n");
        return 1;
    }

    MainViewController view;
    view.resize(1200, 700);
    view.show();
    Appwise::shared().setLocalPath(tree.root());
    view.setLocalFiles(quorvel::Directory(tree.root()));
    view.reloadLocalFileList();
    auto* table = view.findChild<QTableView*>(QStringLiteral("localFiles"));
    if (!table || !view.directoryItems() || view.directoryItems()->size() != 1) {
        std::fprintf(stderr, "the local table does not show the folder\n");
        return 1;
    }
    table->selectRow(0);
    QApplication::processEvents();

    // The engine's first request sets up its transport (TLS, certificates)
    // on the thread that queues it, which a logged-in window has long done
    // by the time it uploads: done here, before the rounds.
    {
        const Clock::time_point before = Clock::now();
        Appwise::shared().engine(quorvel::CommTasks::slowTask)->directory_getInfo("root", std::string("warm-up"));
        std::printf("the engine's first request, queued: %.1f ms\n", ms(Clock::now() - before));
        QApplication::processEvents();
    }

    std::vector<double> stalls;
    std::vector<double> calls;
    std::vector<double> walks;
    std::printf("\n%-7s %18s %14s %14s %14s\n", "round", "longest stall ms", "ended at ms", "pick call ms",
                "walk ms");
    for (int r = 0; r < rounds; ++r) {
        const Round round = pickOnce(view);
        if (!round.ended) {
            std::fprintf(stderr, "round %d: the run did not end\n", r + 1);
            return 1;
        }
        std::printf("%-7d %18.1f %14.1f %14.1f %14.1f\n", r + 1, round.longestStall, round.stallAt, round.pickCall,
                    round.walk);
        stalls.push_back(round.longestStall);
        calls.push_back(round.pickCall);
        walks.push_back(round.walk);
    }
    const double worst = *std::max_element(stalls.begin(), stalls.end());
    std::printf("\npick of %d files in %d folders, %d rounds (target: longest stall <= 50 ms)\n",
                kFolders * kFilesPerFolder, kFolders, rounds);
    std::printf("  longest stall: median %.1f ms, worst %.1f ms   %s\n", median(stalls), worst,
                worst <= 50 ? "within target" : "OVER TARGET");
    std::printf("  pick call: median %.1f ms   walk until listed: median %.1f ms\n", median(calls), median(walks));
    return 0;
}
