#pragma once

// The local pane of the real main view under a benchmark: a folder of many
// entries named as a home folder names them, the table's place in it (its
// current row, a few rows selected around it, the scroll position) set up
// and read back, and the window thread's figures of a run printed beside
// the same window's left idle.

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "WindowThread.h"
#include "app/window/MainViewController.h"

namespace benchsupport {

// Names as a home folder holds them: one in ten not ASCII, so the name order
// meets both its plain path and normalisation. `entries` shuffles the
// numbers over the whole folder.
inline std::string nameOf(int n, int entries) {
    static const char* const extensions[] = {"txt", "pdf", "jpg", "png", "mp3", "mp4", "docx", "xlsx", "zip", "tar",
                                             "gz",  "c",   "cpp", "h",   "py",  "js",  "html", "json", "md",  "csv"};
    constexpr int count = sizeof extensions / sizeof extensions[0];
    char buffer[96];
    const int shuffled = static_cast<int>((static_cast<long long>(n) * 7919) % entries);
    if (n % 10 == 0)
        std::snprintf(buffer, sizeof buffer, "R\xc3\xa9sum\xc3\xa9 %05d.%s", shuffled, extensions[n % count]);
    else
        std::snprintf(buffer, sizeof buffer, "Document %05d.%s", shuffled, extensions[n % count]);
    return buffer;
}

// The first `files` of the names of a folder of `entries`, made in `folder`,
// each file holding its number.
inline void fillFolder(const std::filesystem::path& folder, int files, int entries) {
    for (int n = 0; n < files; ++n) std::ofstream(folder / nameOf(n, entries)) << n;
}

// A folder of the run's own under $TMPDIR (or /tmp), `stem` and six random
// characters, removed with all it holds at the end; no path when it could
// not be made.
class BenchFolder {
public:
    explicit BenchFolder(const std::string& stem) {
        std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The path of a row of the local table.
inline std::filesystem::path pathAt(const quorvel::MainViewController& view, int row) {
    const auto& rows = view.directoryItems();
    if (!rows || row < 0 || static_cast<std::size_t>(row) >= rows->size()) return {};
    return (*rows)[static_cast<std::size_t>(row)].url;
}

inline std::vector<std::filesystem::path> selectedPaths(const quorvel::MainViewController& view,
                                                        const QTableView& table) {
    std::vector<std::filesystem::path> paths;
    for (const QModelIndex& index : table.selectionModel()->selectedRows()) paths.push_back(pathAt(view, index.row()));
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Eleven rows selected by a range in the middle of the table, the anchor of
// a shift-click on the first of them, the current row the middle one, and
// the table scrolled to it.
inline void selectAroundMiddle(QTableView& table) {
    QAbstractItemModel* model = table.model();
    QItemSelectionModel* selection = table.selectionModel();
    const int middle = model->rowCount() / 2;
    selection->setCurrentIndex(model->index(middle - 5, 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->select(QItemSelection(model->index(middle - 5, 0), model->index(middle + 5, model->columnCount() - 1)),
                      QItemSelectionModel::Select);
    selection->setCurrentIndex(model->index(middle, 0), QItemSelectionModel::NoUpdate);
    table.scrollTo(model->index(middle, 0), QAbstractItemView::PositionAtCenter);
}

// Where the user is in the table: the entry of the current row, the entries
// selected (in path order) and the scroll position.
struct TablePlace {
    std::filesystem::path current;
    std::vector<std::filesystem::path> selected;
    int scroll = 0;

    // The same by file names alone: a folder that moved keeps its entries
    // under other paths.
    TablePlace names() const {
        TablePlace named{current.filename(), {}, scroll};
        for (const auto& path : selected) named.selected.push_back(path.filename());
        std::sort(named.selected.begin(), named.selected.end());
        return named;
    }
};

inline TablePlace placeIn(const quorvel::MainViewController& view, const QTableView& table) {
    return {pathAt(view, table.currentIndex().row()), selectedPaths(view, table), table.verticalScrollBar()->value()};
}

// The window left idle: its longest stall, the same less its waits for a
// processor, and its processor time.
struct IdleFloor {
    double stall = 0;
    double ownStall = 0;
    double cpu = 0;
};

// The window left idle for 3 s, as long as a run takes at most: on a
// machine shared with other work, what the scheduler alone costs it.
inline IdleFloor idleFloor(QTimer& checker) {
    constexpr auto howLong = std::chrono::seconds(3);
    StallWatch idle;
    const double cpuStart = threadCpuMs();
    idle.start();
    const auto until = Clock::now() + howLong;
    (void)waitFor(checker, [&] { return Clock::now() > until; }, howLong + std::chrono::minutes(1));
    idle.stop();
    return {idle.longestStall(), idle.longestOwnStall(), threadCpuMs() - cpuStart};
}

// The window thread's figures of a run of `total` that took `cpu` ms of its
// processor time, then the idle floor's.
inline void printWindowThread(const TimedApplication& application, const StallWatch& watchdog, Clock::duration total,
                              double cpu, const IdleFloor& idle) {
    std::printf("  window thread: longest stall %.1f ms (target <= 50), %.1f ms less its waits for a processor; "
                "longest event %.1f ms (%.1f ms of processor time)\n",
                watchdog.longestStall(), watchdog.longestOwnStall(), ms(application.longestEvent()),
                application.longestEventCpuMs());
    std::printf("  window thread: busy %.0f ms in %llu events (%.0f%% of the run), processor time %.0f ms\n",
                ms(application.busy()), static_cast<unsigned long long>(application.events()),
                100.0 * ms(application.busy()) / ms(total), cpu);
    for (const auto& event : application.slowEvents()) std::printf("    %s\n", event.c_str());
    std::printf("  the window idle for 3 s before: longest stall %.1f ms, %.1f ms less its waits for a processor; "
                "processor time %.0f ms\n",
                idle.stall, idle.ownStall, idle.cpu);
}

}  // namespace benchsupport
