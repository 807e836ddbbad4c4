// The window's thread while the local folder on show, 50,000 entries, is
// listed again and again because a program keeps rewriting a file in it (a
// log): the real main view (offscreen) shows the folder, a few rows selected
// and the current row in the middle of the table, scrolled to it; a thread
// rewrites the log every 20 ms, each rewrite a write that ends, which the
// folder's watcher follows; measured until the table has taken 10 listings.
//
// Measured on the window's thread, from the first rewrite to the tenth
// listing taken:
// - its longest stall: the longest gap between two ticks of a 1 ms timer,
//   less the 1 ms; also less the time the thread waited for a processor in
//   that gap;
// - the longest single event (in wall time, and in the processor time it
//   took), its busy time and its processor time.
// Beside them, whether the table kept its current row, its selection and its
// scroll position through the listings, how many times its model was reset,
// and the same window's longest stall while left idle for 3 s before the
// run (on a loaded machine, the scheduler's share). Target: longest stall at
// most 50 ms.
//
// A whole-process run: bench_localrelist [entries] [listings] (50,000 and 10
// by default). The folder is made under $TMPDIR (or /tmp) and removed at the
// end.

#include <QApplication>
#include <QTableView>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "LocalPane.h"
#include "WindowThread.h"
#include "app/utils/AlertPresenter.h"
#include "app/utils/Appwise.h"
#include "app/window/MainViewController.h"

namespace fs = std::filesystem;
using benchsupport::Clock;
using benchsupport::ms;
using quorvel::Appwise;
using quorvel::MainViewController;

namespace {

constexpr int kDefaultEntries = 50000;
constexpr int kDefaultListings = 10;
constexpr auto kGuard = std::chrono::minutes(5);
constexpr auto kRewriteEvery = std::chrono::milliseconds(20);
constexpr const char* kLog = "app.log";

// Rewrites the log every kRewriteEvery, a little longer each time, until
// stopped.
class LogWriter {
public:
    explicit LogWriter(fs::path log) : log_(std::move(log)) {}
    ~LogWriter() { stop(); }
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void start() {
        thread_ = std::thread([this] {
            std::string text;
            std::unique_lock lock(mutex_);
            while (!stopped_) {
                text += "one more line of the log\n";
                const int fd = ::open(log_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                if (fd >= 0) {
                    (void)!::write(fd, text.data(), text.size());
                    ::close(fd);
                    ++rewrites_;
                }
                wake_.wait_for(lock, kRewriteEvery, [this] { return stopped_; });
            }
        });
    }
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    int rewrites() const { return rewrites_; }

private:
    fs::path log_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::atomic<int> rewrites_{0};
};

bool waitFor(QTimer& checker, const std::function<bool()>& done) {
    return benchsupport::waitFor(checker, done, kGuard);
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::max(2, std::atoi(argv[1])) : kDefaultEntries;
    const int listings = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultListings;
    benchsupport::ConfigFolder config("bench-localrelist");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No server: nothing here asks one.
    ::setenv("QUORVEL_SERVER_URL", "https://127.0.0.1:9/v1", 0);
    benchsupport::TimedApplication application(argc, argv);
    Appwise& appwise = Appwise::installShared(std::make_unique<Appwise>(
        "com.quorvel.bench.localrelist", std::make_shared<quorvel::MessageBoxAlertPresenter>()));

    std::printf("making a folder of %d entries...\n", entries);
    std::fflush(stdout);
    const benchsupport::BenchFolder folder("bench-localrelist");
    if (folder.path().empty()) {
        std::fprintf(stderr, "no folder for the entries\n");
        return 1;
    }
    benchsupport::fillFolder(folder.path(), entries - 1, entries);
    std::ofstream(folder.path() / kLog) << "started\n";

    QTimer checker;
    appwise.setLocalPath(folder.path());
    MainViewController view;
    view.resize(1200, 800);
    view.show();
    const auto shown = [&] {
        const auto& rows = view.directoryItems();
        return rows && rows->size() == static_cast<std::size_t>(entries);
    };
    auto* table = view.findChild<QTableView*>(QStringLiteral("localFiles"));
    if (!table || !waitFor(checker, shown)) {
        std::fprintf(stderr, "the local table does not show the folder\n");
        return 1;
    }

    benchsupport::selectAroundMiddle(*table);
    QCoreApplication::processEvents();
    const benchsupport::TablePlace place = benchsupport::placeIn(view, *table);

    // A listing taken is told to the table as a reset of its model, or as
    // the change of the one row that shows otherwise: the log's, a little
    // longer at each listing (rewritten every 20 ms, listed 100 ms apart at
    // the closest).
    int taken = 0;
    int resets = 0;
    QObject receiver;
    QAbstractItemModel* model = table->model();
    QObject::connect(model, &QAbstractItemModel::modelReset, &receiver, [&] {
        ++resets;
        ++taken;
    });
    QObject::connect(model, &QAbstractItemModel::dataChanged, &receiver, [&] { ++taken; });
    const auto enough = [&] { return taken >= listings; };

    const benchsupport::IdleFloor idle = benchsupport::idleFloor(checker);

    benchsupport::StallWatch watchdog;
    LogWriter writer(folder.path() / kLog);
    const double cpuStart = benchsupport::threadCpuMs();
    const auto start = Clock::now();
    watchdog.start();
    application.measure(true, {watchdog.timer(), &checker});
    writer.start();
    const bool ended = waitFor(checker, enough);
    writer.stop();
    const auto total = Clock::now() - start;
    application.measure(false, {});
    watchdog.stop();
    const double cpu = benchsupport::threadCpuMs() - cpuStart;

    int status = 0;
    if (!ended) {
        std::fprintf(stderr, "only %d listings taken in %.0f s\n", taken, ms(total) / 1e3);
        status = 1;
    }
    const double stall = watchdog.longestStall();
    std::printf("%d listings of a folder of %d entries taken while its log was rewritten %d times: %.1f s\n", taken,
                entries, writer.rewrites(), ms(total) / 1e3);
    benchsupport::printWindowThread(application, watchdog, total, cpu, idle);
    const benchsupport::TablePlace now = benchsupport::placeIn(view, *table);
    std::printf("  the table: %d model resets; current row kept: %s; selection kept: %s; scroll position kept: %s\n",
                resets, now.current == place.current ? "yes" : "no", now.selected == place.selected ? "yes" : "no",
                now.scroll == place.scroll ? "yes" : "no");
    if (stall > 50) status = 1;
    return status;
}
