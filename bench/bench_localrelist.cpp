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
#include <QItemSelectionModel>
#include <QScrollBar>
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
#include <vector>

#include "BenchSupport.h"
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

const char* const kExtensions[] = {"txt", "pdf", "jpg", "png", "mp3", "mp4", "docx", "xlsx", "zip", "tar",
                                   "gz",  "c",   "cpp", "h",   "py",  "js",  "html", "json", "md",  "csv"};

// Names as a home folder holds them: one in ten not ASCII, so the name order
// meets both its plain path and normalisation.
std::string nameOf(int n, int entries) {
    constexpr int extensions = sizeof kExtensions / sizeof kExtensions[0];
    char buffer[96];
    const int shuffled = static_cast<int>((static_cast<long long>(n) * 7919) % entries);
    if (n % 10 == 0)
        std::snprintf(buffer, sizeof buffer, "R\xc3\xa9sum\xc3\xa9 %05d.%s", shuffled, kExtensions[n % extensions]);
    else
        std::snprintf(buffer, sizeof buffer, "Document %05d.%s", shuffled, kExtensions[n % extensions]);
    return buffer;
}

class BenchFolder {
public:
    explicit BenchFolder(int entries) {
        std::string pattern = (fs::temp_directory_path() / "bench-localrelist-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        for (int n = 0; n + 1 < entries; ++n) std::ofstream(path_ / nameOf(n, entries)) << n;
        std::ofstream(path_ / kLog) << "started\n";
    }
    ~BenchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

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

// The path of a row of the local table.
fs::path pathAt(const MainViewController& view, int row) {
    const auto& rows = view.directoryItems();
    if (!rows || row < 0 || static_cast<std::size_t>(row) >= rows->size()) return {};
    return (*rows)[static_cast<std::size_t>(row)].url;
}

std::vector<fs::path> selectedPaths(const MainViewController& view, const QTableView& table) {
    std::vector<fs::path> paths;
    for (const QModelIndex& index : table.selectionModel()->selectedRows()) paths.push_back(pathAt(view, index.row()));
    std::sort(paths.begin(), paths.end());
    return paths;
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
    const BenchFolder folder(entries);
    if (folder.path().empty()) {
        std::fprintf(stderr, "no folder for the entries\n");
        return 1;
    }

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

    // A few rows selected around the current row, in the middle of the
    // table, scrolled to; the anchor of a shift-click on the first of them.
    QAbstractItemModel* model = table->model();
    const int middle = entries / 2;
    table->selectionModel()->setCurrentIndex(model->index(middle - 5, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->selectionModel()->select(
        QItemSelection(model->index(middle - 5, 0), model->index(middle + 5, model->columnCount() - 1)),
        QItemSelectionModel::Select);
    table->selectionModel()->setCurrentIndex(model->index(middle, 0), QItemSelectionModel::NoUpdate);
    table->scrollTo(model->index(middle, 0), QAbstractItemView::PositionAtCenter);
    QCoreApplication::processEvents();
    const fs::path current = pathAt(view, table->currentIndex().row());
    const std::vector<fs::path> selected = selectedPaths(view, *table);
    const int scroll = table->verticalScrollBar()->value();

    // A listing taken is told to the table as a reset of its model, or as
    // the change of the one row that shows otherwise: the log's, a little
    // longer at each listing (rewritten every 20 ms, listed 100 ms apart at
    // the closest).
    int taken = 0;
    int resets = 0;
    QObject receiver;
    QObject::connect(model, &QAbstractItemModel::modelReset, &receiver, [&] {
        ++resets;
        ++taken;
    });
    QObject::connect(model, &QAbstractItemModel::dataChanged, &receiver, [&] { ++taken; });
    const auto enough = [&] { return taken >= listings; };

    // The same window left idle first, as long as the run takes at most: on
    // a machine shared with other work, what the scheduler alone costs it.
    benchsupport::StallWatch idle;
    const double idleCpuStart = benchsupport::threadCpuMs();
    idle.start();
    const auto idleUntil = Clock::now() + std::chrono::seconds(3);
    (void)waitFor(checker, [&] { return Clock::now() > idleUntil; });
    idle.stop();
    const double idleCpu = benchsupport::threadCpuMs() - idleCpuStart;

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
    std::printf("  window thread: longest stall %.1f ms (target <= 50), %.1f ms less its waits for a processor; "
                "longest event %.1f ms (%.1f ms of processor time)\n",
                stall, watchdog.longestOwnStall(), ms(application.longestEvent()), application.longestEventCpuMs());
    std::printf("  window thread: busy %.0f ms in %llu events (%.0f%% of the run), processor time %.0f ms\n",
                ms(application.busy()), static_cast<unsigned long long>(application.events()),
                100.0 * ms(application.busy()) / ms(total), cpu);
    for (const auto& event : application.slowEvents()) std::printf("    %s\n", event.c_str());
    std::printf("  the window idle for 3 s before: longest stall %.1f ms, %.1f ms less its waits for a processor; "
                "processor time %.0f ms\n",
                idle.longestStall(), idle.longestOwnStall(), idleCpu);
    std::printf("  the table: %d model resets; current row kept: %s; selection kept: %s; scroll position kept: %s\n",
                resets, pathAt(view, table->currentIndex().row()) == current ? "yes" : "no",
                selectedPaths(view, *table) == selected ? "yes" : "no",
                table->verticalScrollBar()->value() == scroll ? "yes" : "no");
    if (stall > 50) status = 1;
    return status;
}
